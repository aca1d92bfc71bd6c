#include "Rates.h"

#include <charconv>

namespace ms::cli {
namespace {

bool ParseNumber(std::string_view text, int& value) {
    if (text.empty()) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

Combination ParseRate(std::string_view text, std::string& error) {
    error.clear();
    Combination rate{4, 2};
    int baud = 0;
    const char letter = text.empty() ? '\0' : text.back();
    const std::uint8_t parity = letter == 'N' || letter == 'n'   ? 0
                                : letter == 'O' || letter == 'o' ? 1
                                : letter == 'E' || letter == 'e' ? 2
                                                                 : 3;
    if (parity == 3 || !ParseNumber(text.substr(0, text.size() - 1), baud)) {
        error = "'" + std::string(text) + "' is not a rate: the baud rate and N, E or O, e.g. 2400E";
        return rate;
    }
    for (const std::uint8_t code : kBaudCodes) {
        if (BaudRateOf(code) == baud) {
            rate = {code, parity};
            return rate;
        }
    }
    error = "no M-Bus baud rate " + std::to_string(baud) +
            ": use 300, 600, 1200, 2400, 4800, 9600, 19200 or 38400";
    return rate;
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
    static constexpr char kLetters[] = {'N', 'O', 'E'};
    return std::to_string(BaudRateOf(rate.baud)) + (rate.parity <= 2 ? kLetters[rate.parity] : '?');
}

}  // namespace ms::cli
