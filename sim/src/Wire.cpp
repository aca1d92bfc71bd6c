#include "Wire.h"

namespace sim {

std::optional<std::uint8_t> BaudCodeForRate(long rate) {
    for (std::size_t i = 0; i < kRateOfIndex.size(); ++i)
        if (kRateOfIndex[i] == rate) return kBaudCodeOfIndex[i];
    return std::nullopt;
}

int RateOfBaudCode(std::uint8_t code) {
    for (std::size_t i = 0; i < kBaudCodeOfIndex.size(); ++i)
        if (kBaudCodeOfIndex[i] == code) return kRateOfIndex[i];
    return 0;
}

std::uint8_t Checksum(const std::uint8_t* data, std::size_t count) {
    unsigned sum = 0;
    for (std::size_t i = 0; i < count; ++i) sum += data[i];
    return static_cast<std::uint8_t>(sum & 0xFF);
}

bool IsLongFrame(const ms::Bytes& b) {
    if (b.size() < 9 || b[0] != 0x68 || b[3] != 0x68 || b[1] != b[2]) return false;
    if (b.size() != static_cast<std::size_t>(b[1]) + 6 || b.back() != 0x16) return false;
    return Checksum(b.data() + 4, b[1]) == b[b.size() - 2];
}

}  // namespace sim
