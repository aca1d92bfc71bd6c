// The data types of EN 13757-3 read from raw bytes; nothing here trusts a length beyond
// the span it is given.
#include "decode/ValueData.h"

#include <cmath>
#include <cstring>

#include "decode/HexText.h"
#include "trace/Utf8.h"

namespace ms::value {

std::string HexDigits(std::span<const std::uint8_t> bytes) {
    std::string s;
    s.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) hex::AppendByte(s, b);
    return s;
}

// Takes one to eight bytes. Other lengths leave ok false and carry the bytes as hexadecimal, an
// empty text for an empty span.
RawNumber ReadInteger(std::span<const std::uint8_t> bytes) {
    RawNumber r;
    if (bytes.empty() || bytes.size() > 8) {
        r.hex = HexDigits(bytes);
        return r;
    }
    std::uint64_t u = 0;
    for (std::size_t i = bytes.size(); i-- > 0;) u = (u << 8) | bytes[i];
    const unsigned bits = static_cast<unsigned>(bytes.size() * 8);
    // A set top bit makes the value negative: the single byte FEh has bit 7 set, the OR fills bits
    // 8 to 63 and the result is -2. Eight bytes already fill the word, and a shift by 64 would be
    // undefined, hence the test on bits.
    if (bits < 64 && (u >> (bits - 1)) != 0) u |= ~std::uint64_t{0} << bits;  // sign-extend
    r.ok = true;
    r.number = static_cast<double>(static_cast<std::int64_t>(u));
    return r;
}

RawNumber ReadBcd(std::span<const std::uint8_t> bytes, bool negative) {
    RawNumber r;
    if (bytes.empty()) return r;
    // Digits from the most significant nibble on; Fh there marks a negative number.
    double v = 0;
    bool first = true;
    for (std::size_t i = bytes.size(); i-- > 0;) {
        for (int shift = 4; shift >= 0; shift -= 4) {
            const int digit = (bytes[i] >> shift) & 0x0F;
            // The sign nibble flips the flag passed in instead of setting it, so Fh together with
            // negative = true reads as positive. It adds no digit: 23h F1h with negative = false
            // gives -123.
            if (first && digit == 0x0F) {
                negative = !negative;
            } else if (digit > 9) {
                // A nibble above 9 elsewhere, or Ah to Eh in first place, ends the reading. This
                // text starts with the most significant byte, as the number would, while HexDigits
                // keeps telegram order.
                for (std::size_t k = bytes.size(); k-- > 0;) hex::AppendByte(r.hex, bytes[k]);
                return r;
            } else {
                v = v * 10 + digit;
            }
            first = false;
        }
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
    // Assembled by shifts so that the result does not depend on the machine's byte order: 00h 00h
    // 80h 3Fh gives 3F800000h, which is 1.0.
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

std::string PlainTextUnit(std::string_view unit) {
    std::string out;
    out.reserve(unit.size());
    for (std::size_t i = 0; i < unit.size();) {
        const auto c = static_cast<unsigned char>(unit[i]);
        const Utf8Sequence seq = Utf8SequenceAt(unit, i);
        // Copies a multi-byte sequence whole and steps over it; converting its bytes one by one
        // would encode them twice. ASCII takes the other path, so that control characters are
        // replaced.
        if (c >= 0x80 && seq.length > 0) {
            out.append(unit.substr(i, seq.length));
            i += seq.length;
            continue;
        }
        out += Latin1ToUtf8(unit.substr(i, 1));
        ++i;
    }
    return out;
}

std::string ReadAsciiText(std::span<const std::uint8_t> bytes) {
    // Trimming comes before the conversion, which would turn a NUL into "?". The bytes 00h 42h 41h
    // reverse to "AB" plus NUL and end as "AB".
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
    // The low three bits of the year sit above the day, the high four above the month: CDh 13h
    // gives 6 | 8 = 14, the year 2014.
    const int y = ((dayByte & 0xE0) >> 5) | ((monthByte & 0xF0) >> 1);
    return y <= 80 ? 2000 + y : 1900 + y;
}

// Writes a number of `width` decimal digits at p and returns the position after them.
char* Put(char* p, int value, int width) {
    for (int i = width - 1; i >= 0; --i) {
        p[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return p + width;
}

char* PutDate(char* p, std::uint8_t dayByte, std::uint8_t monthByte) {
    p = Put(p, Year(dayByte, monthByte), 4);
    *p++ = '-';
    p = Put(p, monthByte & 0x0F, 2);
    *p++ = '-';
    return Put(p, dayByte & 0x1F, 2);
}

char* PutTime(char* p, std::uint8_t hourByte, std::uint8_t minuteByte) {
    p = Put(p, hourByte & 0x1F, 2);
    *p++ = ':';
    return Put(p, minuteByte & 0x3F, 2);
}

char* PutSeconds(char* p, std::uint8_t secondByte) {
    *p++ = ':';
    return Put(p, secondByte & 0x3F, 2);
}

}  // namespace

std::string ReadDateTime(std::span<const std::uint8_t> b) {
    // The longest result, a date, "T" and a time with seconds, takes 19 characters. No terminator
    // is needed, since the string is built from two pointers; with an unknown length they are
    // equal and it is empty.
    char buf[24];
    char* p = buf;
    switch (b.size()) {
        case 2:  // type G
            p = PutDate(p, b[0], b[1]);
            break;
        case 3:  // type J
            p = PutSeconds(PutTime(p, b[2], b[1]), b[0]);
            break;
        case 4:  // type F
            // The invalid flag is bit 7 of the minute byte. PutTime masks that bit away, so it has
            // to be tested here.
            if ((b[0] & 0x80) != 0) return "invalid";
            p = PutDate(p, b[2], b[3]);
            *p++ = 'T';
            p = PutTime(p, b[1], b[0]);
            break;
        case 6:  // type I
            // The leading seconds byte moves the minutes, and the flag with them, to b[1].
            if ((b[1] & 0x80) != 0) return "invalid";
            p = PutDate(p, b[3], b[4]);
            *p++ = 'T';
            p = PutSeconds(PutTime(p, b[2], b[1]), b[0]);
            break;
        default:
            break;
    }
    return std::string(buf, p);
}

}  // namespace ms::value
