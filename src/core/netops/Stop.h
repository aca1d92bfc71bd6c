#pragma once
// The "STOP" button: ends whatever bus operation runs, and the sniffer.
#include "bus/Bus.h"

namespace ms {

// Clears the operation flag, so that a running scan, read or exchange ends at its next
// check. A listening sniffer is closed: over UDP the hardware is returned to its master
// function first; on any link the closing line is written. Returns true when the sniffer
// was listening (the window hides its gap selector then).
bool StopOperation(Bus& bus);

// Ends a listening sniffer without the closing line, as the custom frame's "Send" does:
// the sniffer flag is cleared and, over UDP, the hardware is returned to its master
// function. Returns true when the sniffer was listening.
bool EndSnifferQuietly(Bus& bus);

}  // namespace ms
