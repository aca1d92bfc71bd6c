#pragma once
// "meterscope-project show": a loaded project as one JSON object.
#include <string>

#include "AppState.h"

namespace ms::cli {

// {"project": {...}, "scan_table": [24 flags], "slaves": [{"slave": {...}, "records":
// [...]}]} with the project file's keys and the record fields of meterscope-decode.
std::string ProjectJson(const AppState& state);

}  // namespace ms::cli
