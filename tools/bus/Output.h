#pragma once
// What meterscope-bus prints: a table for people, or JSON Lines (--json) with the field
// names of meterscope-decode.
#include <string>

#include "decode/Types.h"

namespace ms::cli {

// {"slave": {...}, "records": [...]}, as meterscope-decode writes a decoded telegram; an
// encrypted meter's has "security": {"text": ..., "decrypted": 0 or 1} between the two.
std::string SlaveJson(const TSlaveM_bus& slave);
// Records the meter's last telegram withholds: it is encrypted and was not decrypted.
bool RecordsWithheld(const TSlaveM_bus& slave);
// The slave's header on one line, for an encrypted meter a "  security: ..." line, and a
// line per record with value and unit.
std::string SlaveTable(const TSlaveM_bus& slave);

// A frame the sniffer heard: {"frame": {"time": ..., "direction": ..., "bytes": ...}}.
std::string FrameJson(const std::string& time, const std::string& direction, const std::string& bytes);
// Local time with milliseconds and the UTC offset, ISO 8601.
std::string NowIso8601();

}  // namespace ms::cli
