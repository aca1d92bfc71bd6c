#pragma once
// Single values of the settings file, in sections of their own: read and replaced as
// Windows INI files are (section and key names without regard to case), keeping every
// other line of the file as it is.
#include <QString>

namespace ms {

// Empty when the file, the section or the key is missing.
QString ReadIniValue(const QString& file, const QString& section, const QString& key);
// Replaces or adds the key (and the section); written to a temporary file first.
bool WriteIniValue(const QString& file, const QString& section, const QString& key, const QString& value);

}  // namespace ms
