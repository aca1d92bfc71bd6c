#include "app/SettingsFile.h"

#include <QFile>
#include <QSaveFile>
#include <QStringList>
#include <vector>

namespace ms {
namespace {

constexpr qint64 kMaxSettingsBytes = 1024 * 1024;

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
    // Works on the bytes: the lines of other sections and whatever code page they are in
    // stay exactly as they were; only the two key lines of [Project] are the program's.
    QByteArray bytes;
    {
        QFile f(file);
        if (f.exists()) {
            if (!f.open(QIODevice::ReadOnly)) return false;
            // A settings file is a few lines; a huge one is not ours to rewrite.
            if (f.size() > kMaxSettingsBytes) return false;
            bytes = f.readAll();
        }
    }
    struct Line {
        QByteArray text;  // without its end
        QByteArray end;   // "\r\n", "\n" or empty for a last line without one
    };
    std::vector<Line> lines;
    for (qsizetype at = 0; at < bytes.size();) {
        const qsizetype nl = bytes.indexOf('\n', at);
        const qsizetype stop = nl < 0 ? bytes.size() : nl;
        Line line{bytes.mid(at, stop - at), nl < 0 ? QByteArray() : QByteArray("\n")};
        if (nl >= 0 && line.text.endsWith('\r')) {
            line.text.chop(1);
            line.end = "\r\n";
        }
        lines.push_back(std::move(line));
        at = nl < 0 ? bytes.size() : nl + 1;
    }
    QByteArray eol = "\r\n";
    for (const Line& l : lines)
        if (!l.end.isEmpty()) {
            eol = l.end;
            break;
        }
    const auto keyLine = [](const QByteArray& text) {
        const QByteArray t = text.trimmed();
        const qsizetype eq = t.indexOf('=');
        if (eq <= 0 || t.startsWith(';')) return false;
        const QByteArray key = t.left(eq).trimmed().toLower();
        return key == "name" || key == "dir";
    };
    const QByteArray keys = "name=" + settings.name.toUtf8() + eol + "dir=" + settings.dir.toUtf8() + eol;

    QByteArray out;
    bool inProject = false;
    bool wroteKeys = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Line& l = lines[i];
        // Every line that starts with "[" ends a section, as the reader takes it.
        if (l.text.trimmed().startsWith('[')) {
            inProject = sectionOf(QString::fromLatin1(l.text))
                            .compare("Project", Qt::CaseInsensitive) == 0;
            out += l.text;
            out += l.end.isEmpty() && inProject && !wroteKeys ? eol : l.end;
            // The keys go where the first of them stood, or first in the section.
            if (inProject && !wroteKeys) {
                bool hasKey = false;
                for (std::size_t j = i + 1; j < lines.size(); ++j) {
                    if (lines[j].text.trimmed().startsWith('[')) break;
                    if (keyLine(lines[j].text)) {
                        hasKey = true;
                        break;
                    }
                }
                if (!hasKey) {
                    out += keys;
                    wroteKeys = true;
                }
            }
            continue;
        }
        if (inProject && keyLine(l.text)) {
            if (!wroteKeys) {
                out += keys;
                wroteKeys = true;
            }
            continue;
        }
        out += l.text;
        out += l.end;
    }
    if (!wroteKeys) {
        // A new section after the others, a blank line between.
        if (!out.isEmpty() && !out.endsWith('\n')) out += eol;
        if (!out.isEmpty() && !out.endsWith("\n\n") && !out.endsWith("\n\r\n")) out += eol;
        out += "[Project]" + eol + keys;
    }
    if (out == bytes) return true;
    QSaveFile f(file);
    if (!f.open(QIODevice::WriteOnly)) return false;
    f.write(out);
    return f.commit();
}

}  // namespace ms
