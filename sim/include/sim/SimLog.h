#pragma once
// The record of everything the simulated master hardware received and sent.
#include <cstdint>
#include <string>
#include <vector>

#include "bus/Link.h"

namespace sim {

enum class Direction { FromPc, ToPc };
enum class LinkSide { Serial, Udp, Tcp };

struct LogEntry {
    std::int64_t timeMs = 0;
    Direction direction = Direction::FromPc;
    LinkSide link = LinkSide::Serial;
    ms::Bytes bytes;
};

// One line: "<ms> <from-pc|to-pc> <serial|udp|tcp> <hex bytes>", e.g.
// "2013 from-pc serial 10 7B 05 80 16".
std::string FormatLogLine(const LogEntry& entry);
// The reverse of FormatLogLine; false for a line that is not in that form.
bool ParseLogLine(const std::string& line, LogEntry& entry);

}  // namespace sim
