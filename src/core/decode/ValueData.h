#pragma once
// Reading the data bytes of a record: integers, BCD, reals, text and the date and time
// types of EN 13757-3. Bytes are in telegram order (least significant first).
#include <cstdint>
#include <span>
#include <string>

namespace ms::value {

struct RawNumber {
    bool ok = false;  // false: not a number (invalid BCD, unknown kind); see `hex`
    bool real = false;
    double number = 0;
    std::string hex;  // what to show instead when !ok
};

RawNumber ReadInteger(std::span<const std::uint8_t> bytes);  // signed, two's complement
RawNumber ReadBcd(std::span<const std::uint8_t> bytes, bool negative);
RawNumber ReadReal(std::span<const std::uint8_t> bytes);  // IEEE 754 single

// Text of an ASCII field: the last byte is the first character.
std::string ReadAsciiText(std::span<const std::uint8_t> bytes);

// ISO 8601 text of type G (2 bytes), J (3), F (4) or I (6) data, "invalid" when the
// invalid flag is set, empty when the length fits none of them.
std::string ReadDateTime(std::span<const std::uint8_t> bytes);

// Hexadecimal digits of the bytes in telegram order.
std::string HexDigits(std::span<const std::uint8_t> bytes);

// Latin-1 text as UTF-8.
std::string Latin1ToUtf8(std::string_view text);

// A plain-text unit as shown beside a value: control characters become "?", and a byte
// that is not part of valid UTF-8 (a unit held as raw bytes) its Latin-1 character.
std::string PlainTextUnit(std::string_view unit);

}  // namespace ms::value
