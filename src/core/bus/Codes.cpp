#include "bus/Codes.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>

namespace ms {
namespace {

const BaudRow& BaudRowOr300(std::uint8_t code) {
    const BaudRow* row = BaudRowOf(code);
    return row ? *row : kBaudRows[0];
}

const ParityRow& ParityRowOrNone(std::uint8_t code) {
    const ParityRow* row = ParityRowOf(code);
    return row ? *row : kParityRows[0];
}

char Upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

}  // namespace

bool ParseDecimal(std::string_view text, int& value) {
    if (text.empty()) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

const BaudRow* BaudRowOf(std::uint8_t code) { return FindRow(kBaudRows, &BaudRow::code, code); }
const ParityRow* ParityRowOf(std::uint8_t code) { return FindRow(kParityRows, &ParityRow::code, code); }

const ParityRow* ParityRowOfLetter(char letter) {
    return FindRow(kParityRows, &ParityRow::letter, Upper(letter));
}

const ParityRow* ParityRowOfWord(std::string_view word) {
    for (const ParityRow& row : kParityRows) {
        const std::string_view own = row.word;
        if (own.size() == word.size() &&
            std::equal(own.begin(), own.end(), word.begin(),
                       [](char a, char b) { return Upper(a) == Upper(b); }))
            return &row;
    }
    return nullptr;
}

std::string BaudCodeText(std::uint8_t code) { return BaudRowOr300(code).text; }
int BaudRateOf(std::uint8_t code) { return BaudRowOr300(code).rate; }
std::uint8_t BaudComIndex(std::uint8_t code) { return BaudRowOr300(code).comIndex; }
std::string ParityCodeText(std::uint8_t code) { return ParityRowOrNone(code).text; }
std::uint8_t ParityComByte(std::uint8_t code) { return ParityRowOrNone(code).comByte; }
std::uint8_t ParityUdpByte(std::uint8_t code) { return ParityRowOrNone(code).udpByte; }
std::uint8_t ParityRfc2217(std::uint8_t code) { return ParityRowOrNone(code).rfc2217; }

std::string BaudRatesText(std::string_view separator, std::string_view last) {
    std::string text;
    for (std::size_t i = 0; i < kBaudRows.size(); ++i) {
        if (i > 0) text += i + 1 == kBaudRows.size() ? last : separator;
        text += std::to_string(kBaudRows[i].rate);
    }
    return text;
}

Combination ParseRate(std::string_view text, std::string& error) {
    error.clear();
    const ParityRow* parity = text.empty() ? nullptr : ParityRowOfLetter(text.back());
    int baud = 0;
    if (!parity || !ParseDecimal(text.substr(0, text.size() - 1), baud)) {
        error = "'" + std::string(text) + "' is not a rate: the baud rate and N, E or O, e.g. 2400E";
        return {4, 2};
    }
    if (const BaudRow* row = FindRow(kBaudRows, &BaudRow::rate, baud)) return {row->code, parity->code};
    error = "no M-Bus baud rate " + std::to_string(baud) + ": use " + BaudRatesText(", ", " or ");
    return {4, 2};
}

std::vector<Combination> ParseRates(std::string_view text, std::string& error) {
    std::vector<Combination> rates;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t comma = text.find(',', start);
        const std::string_view one = text.substr(start, comma == std::string_view::npos ? comma : comma - start);
        const Combination rate = ParseRate(one, error);
        if (!error.empty()) return {};
        rates.push_back(rate);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return rates;
}

std::string RateText(Combination rate) {
    const ParityRow* parity = ParityRowOf(rate.parity);
    return std::to_string(BaudRateOf(rate.baud)) + (parity ? parity->letter : '?');
}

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
