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

QString ReadIniValue(const QString& file, const QString& section, const QString& key) {
    bool inside = false;
    for (const QString& raw : readLines(file)) {
        const QString line = raw.trimmed();
        if (line.startsWith('[')) {
            inside = sectionOf(line).compare(section, Qt::CaseInsensitive) == 0;
            continue;
        }
        const int eq = line.indexOf('=');
        if (!inside || eq <= 0 || line.startsWith(';')) continue;
        if (line.left(eq).trimmed().compare(key, Qt::CaseInsensitive) == 0) return line.mid(eq + 1).trimmed();
    }
    return {};
}

ProjectSettings ReadProjectSettings(const QString& file) {
    return {ReadIniValue(file, "Project", "name"), ReadIniValue(file, "Project", "dir")};
}

bool WriteProjectSettings(const QString& file, const ProjectSettings& settings) {
    return WriteIniValues(file, "Project", {{"name", settings.name}, {"dir", settings.dir}});
}

bool WriteIniValue(const QString& file, const QString& section, const QString& key, const QString& value) {
    return WriteIniValues(file, section, {{key, value}});
}

bool WriteIniValues(const QString& file, const QString& section,
                    const std::vector<std::pair<QString, QString>>& entries) {
    // Works on the bytes: the lines of other sections and whatever code page they are in
    // stay exactly as they were; only the given key lines of the section are rewritten.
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
    const auto keyLine = [&entries](const QByteArray& text) {
        const QByteArray t = text.trimmed();
        const qsizetype eq = t.indexOf('=');
        if (eq <= 0 || t.startsWith(';')) return false;
        const QString key = QString::fromLatin1(t.left(eq).trimmed());
        for (const auto& entry : entries)
            if (key.compare(entry.first, Qt::CaseInsensitive) == 0) return true;
        return false;
    };
    QByteArray keys;
    for (const auto& [key, value] : entries) keys += key.toUtf8() + "=" + value.toUtf8() + eol;

    QByteArray out;
    bool inSection = false;
    bool wroteKeys = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Line& l = lines[i];
        // Every line that starts with "[" ends a section, as the reader takes it.
        if (l.text.trimmed().startsWith('[')) {
            inSection = sectionOf(QString::fromLatin1(l.text))
                            .compare(section, Qt::CaseInsensitive) == 0;
            out += l.text;
            out += l.end.isEmpty() && inSection && !wroteKeys ? eol : l.end;
            // The keys go where the first of them stood, or first in the section.
            if (inSection && !wroteKeys) {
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
        if (inSection && keyLine(l.text)) {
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
        out += "[" + section.toUtf8() + "]" + eol + keys;
    }
    if (out == bytes) return true;
    QSaveFile f(file);
    if (!f.open(QIODevice::WriteOnly)) return false;
    f.write(out);
    return f.commit();
}

}  // namespace ms
