#pragma once
// The program's folders and files, computed once at start.
#include <QString>

namespace ms {

struct AppPaths {
    QString programFolder;      // folder of the executable, no trailing separator
    QString masterFolder;       // programFolder/MASTER (firmware files)
    QString bankFolder;         // programFolder/BANK
    QString defaultProjectDir;  // <common data folder>/MeterscopeDir
    QString settingsFile;       // programFolder/ConfiginiFile.ini

    // The common data folder is the user's writable generic data location.
    static AppPaths fromProgramFolder(QString programFolder);
    // Same with an explicit common data folder; an empty one puts MeterscopeDir under
    // the program folder.
    static AppPaths fromFolders(QString programFolder, const QString& commonDataFolder);
};

}  // namespace ms
