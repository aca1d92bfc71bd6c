#pragma once
// Wall-clock time as the monitor log and meterscope-bus write it.
#include <cstdint>
#include <string>

namespace ms {

// Now, in milliseconds since 1970-01-01 UTC.
std::int64_t WallClockMs();

// "2026-12-15T01:02:03.456+01:00": local time with milliseconds and its offset from UTC
// (ISO 8601).
std::string IsoLocalTime(std::int64_t wallMs);

}  // namespace ms
