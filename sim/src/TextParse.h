#pragma once
// Small text helpers of the bus description reader.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace sim {

inline std::string Lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Decimal, or hexadecimal with a 0x prefix; a leading + or - is taken.
inline std::optional<long> ParseNumber(const std::string& text) {
    std::string t = Lower(text);
    bool negative = false;
    if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
        negative = t.front() == '-';
        t.erase(0, 1);
    }
    int base = 10;
    if (t.rfind("0x", 0) == 0) {
        t = t.substr(2);
        base = 16;
    }
    if (t.empty()) return std::nullopt;
    long value = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value, base);
    if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
    return negative ? -value : value;
}

// Words separated by blanks, in lower case.
inline std::vector<std::string> Words(const std::string& text) {
    std::istringstream in(Lower(text));
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

}  // namespace sim
