#pragma once
// Byte-to-text helpers of the decoder: two upper-case hexadecimal digits, no formatting
// machinery (the record walk calls them for every byte), and digits back to values.
#include <array>
#include <cstdint>
#include <string>

namespace ms::hex {

inline constexpr char kDigits[] = "0123456789ABCDEF";

inline void AppendByte(std::string& out, std::uint8_t b) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
}

inline constexpr std::array<std::int8_t, 256> kNibbles = [] {
    std::array<std::int8_t, 256> t{};
    t.fill(-1);
    for (int c = 0; c < 10; ++c) t['0' + c] = static_cast<std::int8_t>(c);
    for (int c = 0; c < 6; ++c) {
        t['A' + c] = static_cast<std::int8_t>(10 + c);
        t['a' + c] = static_cast<std::int8_t>(10 + c);
    }
    return t;
}();

// The value of a hexadecimal digit (either case), -1 for any other character.
inline int Nibble(char c) { return kNibbles[static_cast<unsigned char>(c)]; }

// "$0F" as the lists show a byte.
inline void AppendDollarByte(std::string& out, std::uint8_t b) {
    out.push_back('$');
    AppendByte(out, b);
}

// Upper-case hexadecimal of a 32-bit value with at least two digits and no further
// leading zeros (0 -> "00", 0x1000 -> "1000"), written to the end of `buf`; returns where
// the digits start.
inline char* PutValue(std::uint32_t v, char (&buf)[8]) {
    char* p = buf + sizeof buf;
    do {
        *--p = kDigits[v & 0x0F];
        v >>= 4;
    } while (v != 0);
    if (p == buf + sizeof buf - 1) *--p = '0';
    return p;
}

inline std::string Value(std::uint32_t v) {
    char buf[8];
    return std::string(PutValue(v, buf), buf + sizeof buf);
}

}  // namespace ms::hex
