#pragma once
// The bus line while meters talk: each meter drives its characters (start bit, eight
// data bits least significant first, parity or stop bit, stop bit) onto one line where
// a 0 from any talker wins, and the master hardware's receiver reads that line as a
// UART does. Two talkers sending the same byte in step give that byte; anything else
// that overlaps gives what the receiver makes of the mixed bits.
#include <cstdint>
#include <vector>

#include "bus/Link.h"

namespace sim {

// One meter's answer on the wire: each byte and the time its start bit begins.
struct Talker {
    ms::Bytes bytes;
    std::vector<std::int64_t> startNs;
};

struct HeardByte {
    std::uint8_t value = 0;
    std::int64_t completeNs = 0;  // start of its start bit plus 11 bit times
};

// Bits per second of the line, parity code 0 none, 1 odd, 2 even. With no parity the
// character carries a second stop bit, so that every byte takes 11 bit times.
std::vector<HeardByte> HearLine(const std::vector<Talker>& talkers, int rate, std::uint8_t parity);

}  // namespace sim
