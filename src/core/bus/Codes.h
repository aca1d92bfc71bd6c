#pragma once
// Baud-rate and parity codes shared by every bus operation, and their encodings
// towards the master hardware.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace ms {

struct Combination {
    std::uint8_t baud = 1;    // baud-rate code 1..6, 8, 9
    std::uint8_t parity = 0;  // 0 NONE, 1 ODD, 2 EVEN
    bool operator==(const Combination&) const = default;
};

struct ScanEntry {
    std::uint8_t baud = 1;
    std::uint8_t parity = 0;
    std::int32_t enabled = 0;
};

// The eight valid baud-rate codes in ascending order.
inline constexpr std::array<std::uint8_t, 8> kBaudCodes = {1, 2, 3, 4, 5, 6, 8, 9};

std::string BaudCodeText(std::uint8_t code);     // "300 bps" for unknown codes
std::string ParityCodeText(std::uint8_t code);   // "NONE" for unknown codes
int BaudRateOf(std::uint8_t code);               // 300 for unknown codes
std::uint8_t BaudComIndex(std::uint8_t code);    // 0..7, index sent on a COM link
std::uint8_t ParityComByte(std::uint8_t code);   // 0, 2 (ODD), 1 (EVEN)
std::uint8_t ParityUdpByte(std::uint8_t code);   // 0, 3 (ODD), 2 (EVEN)
// Reply time-out over UDP for a baud-rate code.
int ReplyTimeoutFor(std::uint8_t code);

using ScanTable = std::array<ScanEntry, 24>;
// Entry k (0-based i = k - 1): baud code kBaudCodes[i % 8], parity i / 8, all disabled.
ScanTable MakeScanTable();
// The combination the bus runs at once a scan table has been taken over (by the
// connection dialog, a project being loaded or meterscope-bus): the table's first ticked
// entry (enabled 1) in the table's order; nothing when none is. What then is current is
// the caller's own: the dialog takes 2400 EVEN, a project 300 NONE (and ticks it),
// meterscope-bus keeps what it had.
std::optional<Combination> FirstTicked(const ScanTable& table);

// The text's decimal digits only, with a leading minus kept ('COM 3' -> 3, ' -12 ' -> -12).
int ParseLenientInt(const std::string& text);

}  // namespace ms
