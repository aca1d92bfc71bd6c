// The data types of EN 13757-3 read from raw bytes; nothing here trusts a length beyond
// the span it is given.
#include "decode/ValueData.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "decode/HexText.h"

namespace ms::value {

std::string HexDigits(std::span<const std::uint8_t> bytes) {
    std::string s;
    s.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) hex::AppendByte(s, b);
    return s;
}

RawNumber ReadInteger(std::span<const std::uint8_t> bytes) {
    RawNumber r;
    if (bytes.empty() || bytes.size() > 8) {
        r.hex = HexDigits(bytes);
        return r;
    }
    std::uint64_t u = 0;
    for (std::size_t i = bytes.size(); i-- > 0;) u = (u << 8) | bytes[i];
    const unsigned bits = static_cast<unsigned>(bytes.size() * 8);
    if (bits < 64 && (u >> (bits - 1)) != 0) u |= ~std::uint64_t{0} << bits;  // sign-extend
    r.ok = true;
    r.number = static_cast<double>(static_cast<std::int64_t>(u));
    return r;
}

RawNumber ReadBcd(std::span<const std::uint8_t> bytes, bool negative) {
    RawNumber r;
    if (bytes.empty()) return r;
    // Digits from the most significant nibble on; Fh there marks a negative number.
    std::string digits;
    digits.reserve(bytes.size() * 2);
    for (std::size_t i = bytes.size(); i-- > 0;) hex::AppendByte(digits, bytes[i]);
    std::size_t first = 0;
    if (digits[0] == 'F') {
        negative = !negative;
        first = 1;
    }
    double v = 0;
    for (std::size_t i = first; i < digits.size(); ++i) {
        if (digits[i] > '9') {
            r.hex = digits;
            return r;
        }
        v = v * 10 + (digits[i] - '0');
    }
    r.ok = true;
    r.number = negative ? -v : v;
    return r;
}

RawNumber ReadReal(std::span<const std::uint8_t> bytes) {
    RawNumber r;
    if (bytes.size() != 4) {
        r.hex = HexDigits(bytes);
        return r;
    }
    const std::uint32_t u =
        static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
        static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
    float f;
    std::memcpy(&f, &u, sizeof f);
    if (!std::isfinite(f)) {
        r.hex = HexDigits(bytes);
        return r;
    }
    r.ok = true;
    r.real = true;
    r.number = static_cast<double>(f);
    return r;
}

std::string Latin1ToUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F) {
            out.push_back('?');
        } else if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

std::string ReadAsciiText(std::span<const std::uint8_t> bytes) {
    std::string reversed(bytes.rbegin(), bytes.rend());
    // Meters pad their texts with blanks or NUL bytes.
    const auto pad = [](char c) { return c == ' ' || c == '\0'; };
    while (!reversed.empty() && pad(reversed.back())) reversed.pop_back();
    std::size_t start = 0;
    while (start < reversed.size() && pad(reversed[start])) ++start;
    return Latin1ToUtf8(std::string_view(reversed).substr(start));
}

namespace {

// Years 0..80 of the 7-bit year field are 2000..2080, 81..127 are 1981..2027, as meters and
// other decoders read them.
int Year(std::uint8_t dayByte, std::uint8_t monthByte) {
    const int y = ((dayByte & 0xE0) >> 5) | ((monthByte & 0xF0) >> 1);
    return y <= 80 ? 2000 + y : 1900 + y;
}

std::string Format(const char* fmt, int a, int b, int c, int d = 0, int e = 0, int f = 0) {
    char buf[40];
    std::snprintf(buf, sizeof buf, fmt, a, b, c, d, e, f);
    return buf;
}

}  // namespace

std::string ReadDateTime(std::span<const std::uint8_t> b) {
    switch (b.size()) {
        case 2:  // type G
            return Format("%04d-%02d-%02d", Year(b[0], b[1]), b[1] & 0x0F, b[0] & 0x1F);
        case 3:  // type J
            return Format("%02d:%02d:%02d", b[2] & 0x1F, b[1] & 0x3F, b[0] & 0x3F);
        case 4:  // type F
            if ((b[0] & 0x80) != 0) return "invalid";
            return Format("%04d-%02d-%02dT%02d:%02d", Year(b[2], b[3]), b[3] & 0x0F, b[2] & 0x1F,
                          b[1] & 0x1F, b[0] & 0x3F);
        case 6:  // type I
            if ((b[1] & 0x80) != 0) return "invalid";
            return Format("%04d-%02d-%02dT%02d:%02d:%02d", Year(b[3], b[4]), b[4] & 0x0F,
                          b[3] & 0x1F, b[2] & 0x1F, b[1] & 0x3F, b[0] & 0x3F);
        default:
            return {};
    }
}

}  // namespace ms::value
