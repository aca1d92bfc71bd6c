#pragma once
// The settings file "ConfiginiFile.ini": section "Project" with the keys "name" and
// "dir" of the last project. Read as Windows INI files are: section and key names
// without regard to case, the value is the rest of the line after "=", missing keys
// read as empty text.
#include <QString>
#include <utility>
#include <vector>

namespace ms {

struct ProjectSettings {
    QString name;
    QString dir;
};

ProjectSettings ReadProjectSettings(const QString& file);
// Replaces both keys, keeping every other line; written to a temporary file first.
bool WriteProjectSettings(const QString& file, const ProjectSettings& settings);

// One value of any section (empty when the file, the section or the key is missing).
QString ReadIniValue(const QString& file, const QString& section, const QString& key);
// Replaces or adds keys of one section (and the section), keeping every other byte of the
// file as it is; written to a temporary file first. A file over 1 MiB is not rewritten.
bool WriteIniValue(const QString& file, const QString& section, const QString& key, const QString& value);
bool WriteIniValues(const QString& file, const QString& section,
                    const std::vector<std::pair<QString, QString>>& entries);

}  // namespace ms
