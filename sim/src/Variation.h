#pragma once
// Record values that change over time: rewrites the data of chosen records in an RSP_UD
// the meter is about to send, and its check sum.
#include <string>
#include <vector>

#include "bus/Link.h"
#include "sim/BusModel.h"

namespace sim {

// Applies the variations at `second` to a whole RSP_UD long frame (CI 72h). Records
// that are not numbers (dates, texts, variable length) and indexes beyond the last
// record are left as they are.
void ApplyVariations(const std::vector<Variation>& variations, double second, ms::Bytes& frame);

// The bus-file keys "vary" and "outage" of a [slave] section: an empty text or what is
// wrong.
std::string VaryKey(MeterDefinition& meter, const std::string& value);
std::string OutageKey(MeterDefinition& meter, const std::string& value);

}  // namespace sim
