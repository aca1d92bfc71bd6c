#pragma once
// The --rate and --rates arguments of meterscope-bus: the baud rate and the parity letter
// N, E or O, "2400E". (--link is the core's ParseLinkAddress.)
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bus/Codes.h"

namespace ms::cli {

// Empty error on success.
Combination ParseRate(std::string_view text, std::string& error);
std::vector<Combination> ParseRates(std::string_view text, std::string& error);
// "2400E"
std::string RateText(Combination rate);

}  // namespace ms::cli
