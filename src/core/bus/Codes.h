#pragma once
// Baud-rate and parity codes shared by every bus operation: one row per baud rate and
// per parity with its texts and encodings (master hardware, meters, gateways, project
// file), and the "2400E" rates of the command line.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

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

// One row per M-Bus baud rate, in ascending order (which is also the QD4091's index order).
struct BaudRow {
    std::uint8_t code;      // baud-rate code 1..6, 8, 9
    int rate;               // bits per second
    const char* text;       // "2400 bps": grids, traces, messages
    std::uint8_t comIndex;  // 0..7, the index the QD4091's serial initialisation sends
    std::uint8_t ci;        // B8h..BFh, the CI of the command that switches a meter to the rate
    const char* keyText;    // "2400", the value of the project file's "BaudRate"
};
inline constexpr std::array<BaudRow, 8> kBaudRows = {{
    {1, 300, "300 bps", 0, 0xB8, "300"},
    {2, 600, "600 bps", 1, 0xB9, "600"},
    {3, 1200, "1200 bps", 2, 0xBA, "1200"},
    {4, 2400, "2400 bps", 3, 0xBB, "2400"},
    {5, 4800, "4800 bps", 4, 0xBC, "4800"},
    {6, 9600, "9600 bps", 5, 0xBD, "9600"},
    {8, 19200, "19200 bps", 6, 0xBE, "19200"},
    {9, 38400, "38400 bps", 7, 0xBF, "38400"},
}};

// One row per parity, in the order of their codes.
struct ParityRow {
    std::uint8_t code;     // 0 NONE, 1 ODD, 2 EVEN
    const char* text;      // "EVEN": grids, traces, messages
    char letter;           // 'E', as in "2400E"
    std::uint8_t comByte;  // the parity byte of the QD4091's serial initialisation
    std::uint8_t udpByte;  // the parity byte of the QD4091's UDP commands
    std::uint8_t rfc2217;  // the value of an RFC 2217 SET-PARITY
    const char* keyText;   // "Even", the value of the project file's "parity"
    const char* word;      // "even", the simulator's bus files
};
inline constexpr std::array<ParityRow, 3> kParityRows = {{
    {0, "NONE", 'N', 0, 0, 1, "None", "none"},
    {1, "ODD", 'O', 2, 3, 2, "Odd", "odd"},
    {2, "EVEN", 'E', 1, 2, 3, "Even", "even"},
}};

// The row whose `field` equals `value` (texts compared as texts, case and all); nullptr
// when no row's does.
template <class Row, std::size_t N, class Field, class Value>
constexpr const Row* FindRow(const std::array<Row, N>& rows, Field Row::*field, const Value& value) {
    for (const Row& row : rows) {
        if constexpr (std::is_same_v<Field, const char*>) {
            if (std::string_view(row.*field) == std::string_view(value)) return &row;
        } else if (row.*field == value) {
            return &row;
        }
    }
    return nullptr;
}

const BaudRow* BaudRowOf(std::uint8_t code);      // nullptr for other codes
const ParityRow* ParityRowOf(std::uint8_t code);  // nullptr for other codes
const ParityRow* ParityRowOfLetter(char letter);            // N, O or E in either case
const ParityRow* ParityRowOfWord(std::string_view word);    // none, odd or even in any case

// The eight valid baud-rate codes in ascending order.
inline constexpr std::array<std::uint8_t, 8> kBaudCodes = [] {
    std::array<std::uint8_t, 8> codes{};
    for (std::size_t i = 0; i < codes.size(); ++i) codes[i] = kBaudRows[i].code;
    return codes;
}();

// The encodings of a code; a code without a row is taken as 300 bps or NONE.
std::string BaudCodeText(std::uint8_t code);     // "300 bps" for unknown codes
std::string ParityCodeText(std::uint8_t code);   // "NONE" for unknown codes
int BaudRateOf(std::uint8_t code);               // 300 for unknown codes
std::uint8_t BaudComIndex(std::uint8_t code);    // 0..7, index sent on a COM link
std::uint8_t ParityComByte(std::uint8_t code);   // 0, 2 (ODD), 1 (EVEN)
std::uint8_t ParityUdpByte(std::uint8_t code);   // 0, 3 (ODD), 2 (EVEN)
std::uint8_t ParityRfc2217(std::uint8_t code);   // 1, 2 (ODD), 3 (EVEN)

// The bits per second of every row, "300, 600, ... or 38400" with separator ", " and
// last " or ".
std::string BaudRatesText(std::string_view separator, std::string_view last);

// "2400E": an M-Bus baud rate and the parity letter N, O or E in either case. Empty
// `error` on success; otherwise it says what is wrong and 2400 EVEN comes back.
Combination ParseRate(std::string_view text, std::string& error);
// Rates separated by commas, "2400E,300N"; nothing on the first that is wrong.
std::vector<Combination> ParseRates(std::string_view text, std::string& error);
// "2400E"; '?' stands for a parity without a row.
std::string RateText(Combination rate);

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

// The whole text as one decimal number (a leading minus allowed, nothing else around it).
bool ParseDecimal(std::string_view text, int& value);

// The text's decimal digits only, with a leading minus kept ('COM 3' -> 3, ' -12 ' -> -12).
int ParseLenientInt(const std::string& text);

}  // namespace ms
