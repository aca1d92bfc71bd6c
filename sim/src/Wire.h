#pragma once
// Link-layer facts the simulated hardware and meters share: baud-rate codes (the core's
// rows), frame shapes and the time bytes take on the wire.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "bus/Codes.h"
#include "bus/Link.h"

namespace sim {

inline constexpr int kLinkBaud = 115200;
inline constexpr int kBitsPerByte = 11;
// Record bytes that fit in one RSP_UD: L <= 255 minus C, A, CI and the 12-byte header.
inline constexpr std::size_t kMaxRecordBytes = 255 - 3 - 12;

// The baud-rate code of bits per second; nothing for a rate that is no M-Bus rate.
std::optional<std::uint8_t> BaudCodeForRate(long rate);
// Bits per second of a code; 0 for an unknown code (the core's BaudRateOf takes it as 300).
int RateOfBaudCode(std::uint8_t code);
// Microseconds one byte (11 bits) takes at the given rate.
inline std::int64_t ByteTimeUs(int rate) {
    return (kBitsPerByte * 1000000LL + rate - 1) / rate;
}

std::uint8_t Checksum(const std::uint8_t* data, std::size_t count);
// 68 L L 68 ... CS 16 with L matching the length and a correct check sum.
bool IsLongFrame(const ms::Bytes& bytes);

// Walks records by their DIF/DIFE/VIF/VIFE and data lengths; true when the last one
// is DIF 1Fh ("more records follow"). A walk that does not fit says false.
bool EndsWithMoreFollows(const ms::Bytes& records);
// The data records of a telegram given either as records or as a whole RSP_UD frame
// with CI 72h, without a final DIF 1Fh.
ms::Bytes RecordPart(const ms::Bytes& telegram);

}  // namespace sim
