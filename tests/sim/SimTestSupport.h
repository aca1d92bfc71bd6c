#pragma once
// Frames written out by hand for the simulator's tests, so that the tests do not lean
// on the frame code they are meant to check against.
#include <cstdint>
#include <string>

#include "bus/Link.h"

namespace simtest {

inline std::uint8_t Sum(const ms::Bytes& b, std::size_t from, std::size_t to) {
    unsigned s = 0;
    for (std::size_t i = from; i < to; ++i) s += b[i];
    return static_cast<std::uint8_t>(s);
}

inline ms::Bytes Short(std::uint8_t c, std::uint8_t a) {
    return {0x10, c, a, static_cast<std::uint8_t>(c + a), 0x16};
}
inline ms::Bytes SndNke(std::uint8_t a) {
    return Short(0x40, a);
}
inline ms::Bytes ReqUd2(std::uint8_t a, bool fcb = true) {
    return Short(fcb ? 0x7B : 0x5B, a);
}

inline ms::Bytes Long(std::uint8_t c, std::uint8_t a, std::uint8_t ci, const ms::Bytes& data) {
    ms::Bytes f = {0x68, 0, 0, 0x68, c, a, ci};
    f.insert(f.end(), data.begin(), data.end());
    f[1] = f[2] = static_cast<std::uint8_t>(f.size() - 4);
    f.push_back(Sum(f, 4, f.size()));
    f.push_back(0x16);
    return f;
}

// Selection of an identification number given as 8 characters, 'F' leaving a digit open.
inline ms::Bytes Select(const std::string& id) {
    auto nib = [&](std::size_t i) {
        return static_cast<std::uint8_t>(std::stoi(id.substr(i, 1), nullptr, 16));
    };
    ms::Bytes data;
    for (int byte = 3; byte >= 0; --byte)
        data.push_back(static_cast<std::uint8_t>((nib(2 * byte) << 4) | nib(2 * byte + 1)));
    data.insert(data.end(), {0xFF, 0xFF, 0xFF, 0xFF});
    return Long(0x73, 0xFD, 0x52, data);
}

// The initialisation command for a baud index (0..7) and the serial parity byte.
inline ms::Bytes Init(std::uint8_t index, std::uint8_t parityByte) {
    ms::Bytes f = {0xA5, 0x5A, 0x84, index, parityByte};
    f.push_back(Sum(f, 0, 5));
    return f;
}

inline bool ValidLong(const ms::Bytes& b) {
    return b.size() >= 9 && b[0] == 0x68 && b[3] == 0x68 && b[1] == b[2] && b.size() == b[1] + 6u &&
           b.back() == 0x16 && Sum(b, 4, b.size() - 2) == b[b.size() - 2];
}

}  // namespace simtest
