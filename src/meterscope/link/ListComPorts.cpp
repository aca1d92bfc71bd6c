#include "link/ListComPorts.h"

#include <QDir>
#include <QFileInfo>
#include <QSerialPortInfo>
#include <QtGlobal>

namespace ms {
namespace {

void addEntries(QStringList& ports, const QString& folder) {
    if (folder.isEmpty()) return;
    const QDir dir(folder);
    const auto entries = dir.entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot,
                                           QDir::Name);
    for (const QFileInfo& entry : entries) {
        // A link whose target is gone (a simulator that ended) is no port.
        if (entry.isSymLink() && !QFileInfo::exists(entry.symLinkTarget())) continue;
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
