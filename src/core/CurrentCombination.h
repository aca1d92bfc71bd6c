#pragma once
// The combination the bus runs at once a scan table has been taken over (by the connection
// dialog, a project being loaded or meterscope-bus).
#include <optional>

#include "bus/Codes.h"

namespace ms {

// The table's first ticked entry (enabled 1) in the table's order; nothing when none is.
// What then is current is the caller's own: the dialog takes 2400 EVEN, a project 300
// NONE (and ticks it), meterscope-bus keeps what it had.
std::optional<Combination> FirstTicked(const ScanTable& table);

}  // namespace ms
