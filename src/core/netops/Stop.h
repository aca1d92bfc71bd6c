#pragma once
// The "STOP" button: ends whatever bus operation runs, and the sniffer.
#include "bus/Bus.h"

namespace ms {

// Clears the operation flag, so that a running scan, read or exchange ends at its next
// check. A listening sniffer is closed: over UDP the hardware is returned to its master
// function first; on any link the closing line is written. Returns true when the sniffer
// was listening (the window hides its gap selector then).
bool StopOperation(Bus& bus);

}  // namespace ms
