/*
 * Looks up and replaces single key values in an INI text file, one line at a time. Both public
 * functions load the file through ReadLines and walk it with an "inside" flag that SectionLine
 * turns on or off at each header; KeyLine is consulted only while the flag is set. Nothing is
 * cached between calls, so every read sees the file as it is on disk.
 */
#include "app/IniValues.h"

#include <QFile>
#include <QSaveFile>
#include <QStringList>

namespace ms {
namespace {

QStringList ReadLines(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return {};
    // A settings file is a few lines; anything huge is not ours.
    QStringList lines = QString::fromUtf8(f.read(1024 * 1024)).split('\n');
    for (QString& line : lines)
        if (line.endsWith('\r')) line.chop(1);
    return lines;
}

// The section name of a "[name]" line, or nothing.
bool SectionLine(const QString& line, QString* name) {
    const QString t = line.trimmed();
    if (!t.startsWith('[') || !t.endsWith(']')) return false;
    *name = t.mid(1, t.size() - 2).trimmed();
    return true;
}

// The first "=" splits the line, so "a=b=c" gives key "a" and value "b=c". A line starting with
// "=" has no key and is rejected. Pass null for value to test for the key only.
bool KeyLine(const QString& line, const QString& key, QString* value) {
    const QString t = line.trimmed();
    const int eq = t.indexOf('=');
    if (eq <= 0 || t.startsWith(';')) return false;
    if (t.left(eq).trimmed().compare(key, Qt::CaseInsensitive) != 0) return false;
    if (value) *value = t.mid(eq + 1).trimmed();
    return true;
}

}  // namespace

QString ReadIniValue(const QString& file, const QString& section, const QString& key) {
    bool inside = false;
    for (const QString& line : ReadLines(file)) {
        QString name, value;
        if (SectionLine(line, &name))
            inside = name.compare(section, Qt::CaseInsensitive) == 0;
        else if (inside && KeyLine(line, key, &value))
            return value;
    }
    return {};
}

bool WriteIniValue(const QString& file, const QString& section, const QString& key, const QString& value) {
    QStringList out;
    bool inside = false, written = false;
    const QString entry = key + "=" + value;
    for (const QString& line : ReadLines(file)) {
        QString name;
        if (SectionLine(line, &name)) {
            // The wanted section ends here without the key. Blank lines before the next header are
            // taken off and one is put back, so the entry joins its section: "x=1", "", "[B]"
            // becomes "x=1", entry, "", "[B]".
            if (inside && !written) {
                while (!out.isEmpty() && out.last().trimmed().isEmpty()) out.removeLast();
                out << entry << QString();
                written = true;
            }
            inside = name.compare(section, Qt::CaseInsensitive) == 0;
        } else if (inside && KeyLine(line, key, nullptr)) {
            // The first match is replaced in place; further duplicates of the key are dropped.
            if (!written) out << entry;
            written = true;
            continue;
        }
        out << line;
    }
    while (!out.isEmpty() && out.last().trimmed().isEmpty()) out.removeLast();
    if (!written) {
        // If the last section read is the wanted one, the entry just follows it; otherwise a new
        // header is needed.
        if (!inside) {
            if (!out.isEmpty()) out << QString();
            out << "[" + section + "]";
        }
        out << entry;
    }
    QSaveFile f(file);
    if (!f.open(QIODevice::WriteOnly)) return false;
    f.write((out.join("\r\n") + "\r\n").toUtf8());
    // commit also fails after an earlier write error, so the result of write needs no test of its
    // own.
    return f.commit();
}

}  // namespace ms
