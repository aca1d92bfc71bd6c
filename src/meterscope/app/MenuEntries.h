#pragma once
// Groups of menu entries that are enabled and disabled together.
#include <QStringList>

namespace ms {

class TFormMain;

// Slave pop-up entries that run a bus command on a slave of the list: usable while
// connected and a list holds a slave.
inline const QStringList kSlaveCommandEntries = {
    "Read Slave by Primary Address",
    "Read Slave by Secondary Address",
    "Change BaudRate...",
    "Set Primary Address via Identification Number",
    "Set Identification Number via Primary Address",
    "Send SND_NKE to Address",
    "Send SND_NKE to all",
    "Send Application Reset to Address",
    "Send Application Reset to all",
    "Add to Monitor",
};

// Slave pop-up entries that edit the list itself: usable while a list holds a slave.
inline const QStringList kListEditEntries = {"Delete Slave", "Clear List"};

// After a scan or the sniffer found slaves: the list entries, and the command entries
// only while the link is connected (a "Disconnect" may have come during the operation).
void EnableSlaveEntries(TFormMain& window);

}  // namespace ms
