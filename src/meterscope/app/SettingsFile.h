#pragma once
// The settings file "ConfiginiFile.ini": section "Project" with the keys "name" and
// "dir" of the last project. Read as Windows INI files are: section and key names
// without regard to case, the value is the rest of the line after "=", missing keys
// read as empty text.
#include <QString>

namespace ms {

struct ProjectSettings {
    QString name;
    QString dir;
};

ProjectSettings ReadProjectSettings(const QString& file);
// Replaces both keys, keeping every other line; written to a temporary file first.
bool WriteProjectSettings(const QString& file, const ProjectSettings& settings);

}  // namespace ms
