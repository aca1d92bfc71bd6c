#pragma once
// Scan by secondary address: depth-first wildcard selection over the eight digits of the
// identification number, in every pass.
#include "netops/ScanCommon.h"

namespace ms {

// True when SlaveList holds at least one slave at the end (also after "STOP").
bool ScanSecondary(Bus& bus);

// The menu entry "Scan by Secondary Address", everything but the grids and menus. Does
// nothing when not connected.
ScanOutcome ScanBySecondaryAddress(Bus& bus);

}  // namespace ms
