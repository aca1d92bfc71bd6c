#include "link/ListComPorts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSerialPortInfo>
#include <QtGlobal>

#if defined(Q_OS_UNIX)
#include <sys/stat.h>
#endif

namespace ms {
namespace {

// Follows links.
bool IsCharacterDevice(const QString& path) {
#if defined(Q_OS_UNIX)
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISCHR(st.st_mode);
#else
    return QFileInfo::exists(path);
#endif
}

void addEntries(QStringList& ports, const QString& folder) {
    if (folder.isEmpty()) return;
    const QDir dir(folder);
    const auto entries = dir.entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot,
                                           QDir::Name);
    for (const QFileInfo& entry : entries) {
        // Only character devices and links to them are ports: not a log file beside
        // them, nor a link whose target is gone (a simulator that ended).
        if (!IsCharacterDevice(entry.absoluteFilePath())) continue;
        const QString path = entry.absoluteFilePath();
        if (!ports.contains(path)) ports << path;
    }
}

}  // namespace

QStringList ListComPorts(const QString& virtualPortFolder) {
    QStringList ports;
    // availablePorts() lists ports whether or not another program holds them.
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        const QString path = info.systemLocation();
        if (!path.isEmpty() && !ports.contains(path)) ports << path;
    }
    addEntries(ports, QStringLiteral("/dev/serial/by-id"));
    addEntries(ports, virtualPortFolder);
    return ports;
}

QString VirtualPortFolder() { return qEnvironmentVariable("METERSCOPE_PORT_DIR"); }

}  // namespace ms
