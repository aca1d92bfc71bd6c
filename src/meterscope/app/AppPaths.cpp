#include "app/AppPaths.h"

#include <QDir>
#include <QStandardPaths>

namespace ms {

AppPaths AppPaths::fromProgramFolder(QString programFolder) {
    return fromFolders(std::move(programFolder),
                       QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
}

AppPaths AppPaths::fromFolders(QString programFolder, const QString& commonDataFolder) {
    if (programFolder.endsWith('/') || programFolder.endsWith('\\')) programFolder.chop(1);
    AppPaths p;
    p.programFolder = programFolder;
    p.masterFolder = programFolder + "/MASTER";
    p.bankFolder = programFolder + "/BANK";
    QString common = commonDataFolder;
    if (common.endsWith('/') || common.endsWith('\\')) common.chop(1);
    p.defaultProjectDir = (common.isEmpty() ? programFolder : common) + "/MeterscopeDir";
    p.settingsFile = programFolder + "/ConfiginiFile.ini";
    return p;
}

}  // namespace ms
