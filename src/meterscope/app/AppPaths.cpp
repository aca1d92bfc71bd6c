#include "app/AppPaths.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace ms {

namespace {

QString withoutTrailingSeparator(QString folder) {
    if (folder.endsWith('/') || folder.endsWith('\\')) folder.chop(1);
    return folder;
}

}  // namespace

AppPaths AppPaths::fromProgramFolder(QString programFolder) {
    return fromFolders(std::move(programFolder),
                       QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
}

QString AppPaths::installedDataFolder(const QString& programFolder) {
    const QString data = QDir::cleanPath(programFolder + "/../share/meterscope");
    return QFileInfo(data + "/image").isDir() ? data : QString();
}

AppPaths AppPaths::fromFolders(QString programFolder, const QString& commonDataFolder) {
    programFolder = withoutTrailingSeparator(std::move(programFolder));
    const QString common = withoutTrailingSeparator(commonDataFolder);

    const QString installedData = QFileInfo(programFolder + "/image").isDir()
                                      ? QString()
                                      : installedDataFolder(programFolder);
    const bool installed = !installedData.isEmpty() && !common.isEmpty();
    const QString writable = installed ? common + "/meterscope" : programFolder;

    AppPaths p;
    p.programFolder = programFolder;
    p.imageFolder = (installed ? installedData : programFolder) + "/image";
    p.masterFolder = writable + "/MASTER";
    p.bankFolder = writable + "/BANK";
    p.defaultProjectDir = (common.isEmpty() ? programFolder : common) + "/MeterscopeDir";
    p.settingsFile = writable + "/ConfiginiFile.ini";
    return p;
}

}  // namespace ms
