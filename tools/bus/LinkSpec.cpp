/*
 * Turns link and rate texts into the values the bus code works with, and a rate back into text.
 * For a link, the prefix selects the kind, and the kind decides how the rest is read: as a device,
 * an IPv4 address, or a host and port. A list of rates is split at its commas and each piece goes
 * through the single-rate parser. Failure is reported through the error string, which each parser
 * clears or overwrites, so callers must test that string and not the returned value, which may be
 * a default or partly filled.
 */
#include "LinkSpec.h"

#include <array>
#include <charconv>

namespace ms::cli {
namespace {

struct Prefix {
    std::string_view name;
    LinkKind kind;
};
// No prefix here is the beginning of another, so at most one matches a given text and the order of
// the entries does not matter. A new entry has to keep that, because the search runs on to the end
// and the last match would win.
constexpr std::array<Prefix, 5> kPrefixes = {{
    {"serial:", LinkKind::Transparent},
    {"qd4091-serial:", LinkKind::Com},
    {"qd4091-udp:", LinkKind::Udp},
    {"tcp:", LinkKind::Tcp},
    {"rfc2217:", LinkKind::Rfc2217},
}};

// The whole text must be a number: "2400x" stops at the x and is refused, as is a value too large
// for int. A minus sign is accepted, so callers check the range themselves. After a refusal
// `value` may already have been changed.
bool ParseNumber(std::string_view text, int& value) {
    if (text.empty()) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

bool IsIpv4(std::string_view text) {
    int parts = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        const std::string_view part = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
        int value = -1;
        // An empty part, as in "1..2.3", fails in ParseNumber. Leading zeros pass and are read as
        // decimal, so "010" counts as 10.
        if (part.size() > 3 || !ParseNumber(part, value) || value < 0 || value > 255) return false;
        ++parts;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts == 4;
}

}  // namespace

LinkSpec ParseLinkSpec(std::string_view text, std::string& error) {
    LinkSpec spec;
    error.clear();
    const Prefix* prefix = nullptr;
    for (const Prefix& p : kPrefixes)
        if (text.substr(0, p.name.size()) == p.name) prefix = &p;
    if (!prefix) {
        error = "unknown link '" + std::string(text) +
                "': use serial:DEVICE, qd4091-serial:DEVICE, qd4091-udp:ADDRESS, tcp:HOST:PORT or "
                "rfc2217:HOST:PORT";
        return spec;
    }
    spec.kind = prefix->kind;
    // A view into the caller's text; the parts that are kept are copied into the strings of the
    // spec.
    const std::string_view rest = text.substr(prefix->name.size());
    switch (spec.kind) {
        case LinkKind::Com:
        case LinkKind::Transparent:
            if (rest.empty()) error = "no serial device in --link " + std::string(text);
            spec.device = std::string(rest);
            break;
        case LinkKind::Udp:
            if (!IsIpv4(rest)) error = "'" + std::string(rest) + "' is not an IPv4 address (--link qd4091-udp:a.b.c.d)";
            spec.host = std::string(rest);
            break;
        case LinkKind::Tcp:
        case LinkKind::Rfc2217: {
            // HOST:PORT, or [IPv6]:PORT.
            std::string_view host, port;
            if (!rest.empty() && rest.front() == '[') {
                const std::size_t close = rest.find("]:");
                if (close != std::string_view::npos) {
                    host = rest.substr(1, close - 1);
                    port = rest.substr(close + 2);
                }
            } else if (const std::size_t colon = rest.rfind(':'); colon != std::string_view::npos) {
                host = rest.substr(0, colon);
                port = rest.substr(colon + 1);
            }
            int number = 0;
            // A colon left in the host is a second port or an IPv6 address without its
            // brackets: never looked up as a host name.
            if (host.find(':') != std::string_view::npos) {
                error = "--link " + std::string(text) +
                        " has more than one ':': give HOST:PORT, an IPv6 address in brackets ([::1]:10001)";
                break;
            }
            // Without any colon both views are still empty and end up here. The range check also
            // keeps the later cast to 16 bits from cutting the number: 70000 parses, but is
            // refused.
            if (host.empty() || !ParseNumber(port, number) || number < 1 || number > 65535) {
                error = "--link " + std::string(text) + " needs HOST:PORT with a port from 1 to 65535";
                break;
            }
            spec.host = std::string(host);
            spec.port = static_cast<std::uint16_t>(number);
            break;
        }
    }
    return spec;
}

Combination ParseRate(std::string_view text, std::string& error) {
    error.clear();
    // Returned unchanged along with an error, so it must not be taken for a parsed rate.
    Combination rate{4, 2};
    int baud = 0;
    const char letter = text.empty() ? '\0' : text.back();
    // The last character gives the parity code, 3 standing for no valid letter. Empty text also
    // yields 3, and the test below then stops before size() - 1 could wrap around. "2400E" gives
    // parity 2 and leaves "2400" for the number.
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
    // The comparison includes the end, so that empty text and a trailing comma are not passed
    // over: "2400E," leaves an empty second piece at position 6, which ParseRate refuses. One bad
    // piece discards the whole list; order and duplicates are kept.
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
    // Indexed by the parity code, so the order must match the codes ParseRate assigns: 0 is N, 1
    // is O, 2 is E. Any higher code is shown as '?'.
    static constexpr char kLetters[] = {'N', 'O', 'E'};
    return std::to_string(BaudRateOf(rate.baud)) + (rate.parity <= 2 ? kLetters[rate.parity] : '?');
}

}  // namespace ms::cli
