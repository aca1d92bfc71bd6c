#pragma once
// The program's folders and files, computed once at start.
#include <QString>

namespace ms {

struct AppPaths {
    QString programFolder;      // folder of the executable, no trailing separator
    QString imageFolder;        // the icon pictures (read only)
    QString masterFolder;       // <writable folder>/MASTER (firmware files)
    QString bankFolder;         // <writable folder>/BANK
    QString defaultProjectDir;  // <common data folder>/MeterscopeDir
    QString settingsFile;       // <writable folder>/ConfiginiFile.ini

    // The common data folder is the user's writable generic data location.
    static AppPaths fromProgramFolder(QString programFolder);
    // Same with an explicit common data folder; an empty one puts MeterscopeDir under
    // the program folder.
    //
    // Run from a build or an unpacked folder, everything sits beside the program (the
    // writable folder is the program folder, the pictures are in its "image" folder).
    // Installed (no "image" folder beside the program, but <prefix>/share/meterscope/image
    // beside its bin folder), the pictures are read from the installed data folder and
    // what the program writes goes to <common data folder>/meterscope.
    static AppPaths fromFolders(QString programFolder, const QString& commonDataFolder);

    // The installed data folder for a program in <prefix>/bin: <prefix>/share/meterscope,
    // or an empty text when there is none.
    static QString installedDataFolder(const QString& programFolder);
};

}  // namespace ms
