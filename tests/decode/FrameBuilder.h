#pragma once
// Wraps record bytes into a complete RSP_UD long frame (header, check sum, stop byte).
#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <vector>

namespace ms::test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes LongFrame(const Bytes& records) {
    static constexpr std::uint8_t kHeader[] = {0x68, 0, 0, 0x68, 0x08, 0x05, 0x72,
                                               0x78, 0x56, 0x34, 0x12,  // identification 12345678
                                               0x34, 0x0A,              // manufacturer BQT
                                               0x01, 0x07, 0x2A, 0x00, 0x00, 0x00};
    // Sized once and filled in place (GCC 12 warns wrongly about inserting here).
    Bytes f(sizeof kHeader + records.size());
    std::copy(std::begin(kHeader), std::end(kHeader), f.begin());
    std::copy(records.begin(), records.end(), f.begin() + sizeof kHeader);
    const auto l = static_cast<std::uint8_t>(f.size() - 4);
    f[1] = f[2] = l;
    std::uint8_t sum = 0;
    for (std::size_t i = 4; i < f.size(); ++i) sum = static_cast<std::uint8_t>(sum + f[i]);
    f.push_back(sum);
    f.push_back(0x16);
    return f;
}

}  // namespace ms::test
