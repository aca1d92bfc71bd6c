#pragma once
// Byte-to-text helpers of the decoder: two upper-case hexadecimal digits, no formatting
// machinery (the record walk calls them for every byte).
#include <cstdint>
#include <string>

namespace ms::hex {

inline constexpr char kDigits[] = "0123456789ABCDEF";

inline void AppendByte(std::string& out, std::uint8_t b) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
}

// "$0F" as the lists show a byte.
inline void AppendDollarByte(std::string& out, std::uint8_t b) {
    out.push_back('$');
    AppendByte(out, b);
}

// Upper-case hexadecimal of a 32-bit value with at least two digits and no further
// leading zeros (0 -> "00", 0x1000 -> "1000").
inline std::string Value(std::uint32_t v) {
    char buf[8];
    int n = 0;
    do {
        buf[n++] = kDigits[v & 0x0F];
        v >>= 4;
    } while (v != 0);
    if (n < 2) buf[n++] = '0';
    std::string out;
    out.reserve(static_cast<std::size_t>(n));
    while (n > 0) out.push_back(buf[--n]);
    return out;
}

}  // namespace ms::hex
