#pragma once
// The --link and --rate arguments of meterscope-bus.
//
//   serial:/dev/ttyUSB0        a transparent level converter
//   qd4091-serial:/dev/ttyS0   the QD4091 master's serial side
//   qd4091-udp:192.168.1.20    the QD4091 master over UDP
//   tcp:HOST:PORT              a raw TCP gateway
//   rfc2217:HOST:PORT          a TCP gateway with RFC 2217
//
// A rate is the baud rate and the parity letter N, E or O: "2400E".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bus/Codes.h"
#include "bus/Link.h"

namespace ms::cli {

struct LinkSpec {
    LinkKind kind = LinkKind::Com;
    std::string device;  // serial kinds
    std::string host;    // UDP and TCP kinds
    std::uint16_t port = 0;
};

// Empty error on success.
LinkSpec ParseLinkSpec(std::string_view text, std::string& error);
Combination ParseRate(std::string_view text, std::string& error);
std::vector<Combination> ParseRates(std::string_view text, std::string& error);
// "2400E"
std::string RateText(Combination rate);

}  // namespace ms::cli
