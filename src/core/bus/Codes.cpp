#include "bus/Codes.h"

#include <algorithm>
#include <cctype>
#include <climits>

namespace ms {
namespace {

struct BaudRow {
    std::uint8_t code;
    int rate;
    const char* text;
    std::uint8_t comIndex;
};

constexpr BaudRow kBaudRows[] = {
    {1, 300, "300 bps", 0},     {2, 600, "600 bps", 1},     {3, 1200, "1200 bps", 2},
    {4, 2400, "2400 bps", 3},   {5, 4800, "4800 bps", 4},   {6, 9600, "9600 bps", 5},
    {8, 19200, "19200 bps", 6}, {9, 38400, "38400 bps", 7},
};

const BaudRow& baudRow(std::uint8_t code) {
    for (const auto& row : kBaudRows)
        if (row.code == code) return row;
    return kBaudRows[0];
}

}  // namespace

std::string BaudCodeText(std::uint8_t code) { return baudRow(code).text; }
int BaudRateOf(std::uint8_t code) { return baudRow(code).rate; }
std::uint8_t BaudComIndex(std::uint8_t code) { return baudRow(code).comIndex; }

std::string ParityCodeText(std::uint8_t code) {
    switch (code) {
        case 1: return "ODD";
        case 2: return "EVEN";
        default: return "NONE";
    }
}

std::uint8_t ParityComByte(std::uint8_t code) { return code == 1 ? 2 : code == 2 ? 1 : 0; }
std::uint8_t ParityUdpByte(std::uint8_t code) { return code == 1 ? 3 : code == 2 ? 2 : 0; }

int ReplyTimeoutFor(std::uint8_t code) {
    switch (code) {
        case 1: return 12000;
        case 2: return 6000;
        case 3: return 3000;
        default: return 2000;
    }
}

ScanTable MakeScanTable() {
    ScanTable table{};
    for (std::size_t i = 0; i < table.size(); ++i) {
        table[i].baud = kBaudCodes[i % 8];
        table[i].parity = static_cast<std::uint8_t>(i / 8);
        table[i].enabled = 0;
    }
    return table;
}

int ParseLenientInt(const std::string& text) {
    std::string upper = text;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (text.empty() || upper == "NAN") return 0;
    auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) return 0;
    const bool negative = text[first] == '-';
    long long value = 0;
    bool any = false;
    for (char c : text) {
        if (c < '0' || c > '9') continue;
        any = true;
        // Digit runs beyond what an int holds saturate instead of overflowing.
        value = std::min<long long>(value * 10 + (c - '0'), static_cast<long long>(INT_MAX));
    }
    if (!any) return 0;
    return static_cast<int>(negative ? -value : value);
}

std::optional<Combination> FirstTicked(const ScanTable& table) {
    for (const ScanEntry& e : table)
        if (e.enabled == 1) return Combination{e.baud, e.parity};
    return std::nullopt;
}

}  // namespace ms
