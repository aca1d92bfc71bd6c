#pragma once
// Scan by primary address: REQ_UD2 to addresses 0 to 250 in every pass.
#include "netops/ScanCommon.h"

namespace ms {

// True when SlaveList holds at least one slave at the end (also after "STOP").
bool ScanPrimary(Bus& bus);

// The menu entry "Scan by Primary Address", everything but the grids and menus.
ScanOutcome ScanByPrimaryAddress(Bus& bus);

}  // namespace ms
