#include "app/SettingsFile.h"

#include <QFile>
#include <QSaveFile>
#include <QStringList>

namespace ms {
namespace {

QStringList readLines(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return {};
    // A settings file is a few lines; anything huge is not ours.
    const QByteArray bytes = f.read(1024 * 1024);
    return QString::fromUtf8(bytes).split('\n');
}

QString sectionOf(const QString& line) {
    const QString t = line.trimmed();
    if (t.startsWith('[') && t.endsWith(']')) return t.mid(1, t.size() - 2).trimmed();
    return QString();
}

}  // namespace

ProjectSettings ReadProjectSettings(const QString& file) {
    ProjectSettings s;
    bool inProject = false;
    for (const QString& raw : readLines(file)) {
        const QString line = raw.trimmed();
        if (line.startsWith('[')) {
            inProject = sectionOf(line).compare("Project", Qt::CaseInsensitive) == 0;
            continue;
        }
        const int eq = line.indexOf('=');
        if (!inProject || eq <= 0 || line.startsWith(';')) continue;
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        if (key.compare("name", Qt::CaseInsensitive) == 0) s.name = value;
        if (key.compare("dir", Qt::CaseInsensitive) == 0) s.dir = value;
    }
    return s;
}

bool WriteProjectSettings(const QString& file, const ProjectSettings& settings) {
    QStringList out;
    bool inProject = false;
    bool wroteKeys = false;
    auto writeKeys = [&] {
        out << "name=" + settings.name << "dir=" + settings.dir;
        wroteKeys = true;
    };
    for (const QString& raw : readLines(file)) {
        QString line = raw;
        if (line.endsWith('\r')) line.chop(1);
        const QString t = line.trimmed();
        if (t.startsWith('[')) {
            if (inProject && !wroteKeys) writeKeys();
            inProject = sectionOf(t).compare("Project", Qt::CaseInsensitive) == 0;
            out << line;
            continue;
        }
        if (inProject) {
            const QString key = t.left(t.indexOf('=')).trimmed();
            if (key.compare("name", Qt::CaseInsensitive) == 0 ||
                key.compare("dir", Qt::CaseInsensitive) == 0)
                continue;
            if (!wroteKeys && !t.isEmpty()) writeKeys();
        }
        if (!t.isEmpty() || !out.isEmpty()) out << line;
    }
    if (inProject && !wroteKeys) writeKeys();
    if (!wroteKeys) {
        if (!out.isEmpty() && !out.last().trimmed().isEmpty()) out << QString();
        out << "[Project]";
        writeKeys();
    }
    while (!out.isEmpty() && out.last().trimmed().isEmpty()) out.removeLast();
    QSaveFile f(file);
    if (!f.open(QIODevice::WriteOnly)) return false;
    f.write((out.join("\r\n") + "\r\n").toUtf8());
    return f.commit();
}

}  // namespace ms
