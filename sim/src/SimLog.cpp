#include "sim/SimLog.h"

#include <cstdio>
#include <sstream>

#include "sim/BusModel.h"

namespace sim {

std::string FormatLogLine(const LogEntry& entry) {
    std::string line = std::to_string(entry.timeMs);
    line += entry.direction == Direction::FromPc ? " from-pc" : " to-pc";
    line += entry.link == LinkSide::Serial ? " serial"
            : entry.link == LinkSide::Udp  ? " udp"
                                           : " tcp";
    char hex[4];
    for (auto b : entry.bytes) {
        std::snprintf(hex, sizeof hex, " %02X", b);
        line += hex;
    }
    return line;
}

bool ParseLogLine(const std::string& line, LogEntry& entry) {
    std::istringstream in(line);
    std::string direction, link, byte;
    LogEntry parsed;
    if (!(in >> parsed.timeMs >> direction >> link)) return false;
    if (direction == "from-pc")
        parsed.direction = Direction::FromPc;
    else if (direction == "to-pc")
        parsed.direction = Direction::ToPc;
    else
        return false;
    if (link == "serial")
        parsed.link = LinkSide::Serial;
    else if (link == "udp")
        parsed.link = LinkSide::Udp;
    else if (link == "tcp")
        parsed.link = LinkSide::Tcp;
    else
        return false;
    while (in >> byte) {
        if (byte.size() != 2 || !ParseHexText(byte, parsed.bytes)) return false;
    }
    entry = std::move(parsed);
    return true;
}

}  // namespace sim
