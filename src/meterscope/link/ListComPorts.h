#pragma once
#include <QString>
#include <QStringList>

namespace ms {

// The serial devices of this machine by their full path: the ports the system reports,
// the stable names under /dev/serial/by-id, and the entries of virtualPortFolder (where
// the simulator puts its pseudo-terminal links), each once, in that order. Ports held
// open by another program are listed too.
QStringList ListComPorts(const QString& virtualPortFolder = {});

// The folder of virtual ports the program lists: METERSCOPE_PORT_DIR, empty when unset.
QString VirtualPortFolder();

}  // namespace ms
