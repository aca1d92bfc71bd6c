#include "link/LinkAddress.h"

#include "AppState.h"
#include "bus/Codes.h"

namespace ms {

std::optional<std::array<int, 4>> ParseIpv4(std::string_view text) {
    std::array<int, 4> octets{};
    std::size_t parts = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        const std::string_view part = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
        int value = -1;
        if (parts == 4 || part.size() > 3 || !ParseDecimal(part, value) || value < 0 || value > 255)
            return std::nullopt;
        octets[parts++] = value;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (parts != 4) return std::nullopt;
    return octets;
}

LinkAddress ParseLinkAddress(std::string_view text, std::string& error) {
    LinkAddress address;
    error.clear();
    const LinkKindInfo* kind = KindOfCliText(text);
    if (!kind) {
        error = "unknown link '" + std::string(text) + "': use " + CliLinkForms();
        return address;
    }
    address.kind = kind->kind;
    const std::string_view rest = text.substr(kind->cliPrefix.size());
    switch (kind->field) {
        case LinkField::Device:
            if (rest.empty()) error = "no serial device in --link " + std::string(text);
            address.device = std::string(rest);
            break;
        case LinkField::Address:
            if (!ParseIpv4(rest))
                error = "'" + std::string(rest) + "' is not an IPv4 address (--link " +
                        std::string(kind->cliPrefix) + "a.b.c.d)";
            address.host = std::string(rest);
            break;
        case LinkField::HostPort: {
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
            if (host.empty() || !ParseDecimal(port, number) || number < 1 || number > 65535) {
                error = "--link " + std::string(text) + " needs HOST:PORT with a port from 1 to 65535";
                break;
            }
            address.host = std::string(host);
            address.port = static_cast<std::uint16_t>(number);
            break;
        }
    }
    return address;
}

LinkAddress AddressOf(LinkKind kind, const LinkSettings& settings) {
    LinkAddress address;
    address.kind = kind;
    switch (InfoOf(kind).field) {
        case LinkField::Device: address.device = settings.comPortName; break;
        case LinkField::Address: address.host = settings.ipAddress; break;
        case LinkField::HostPort:
            address.host = settings.gatewayHost;
            address.port = settings.gatewayPort >= 1 && settings.gatewayPort <= 65535
                               ? static_cast<std::uint16_t>(settings.gatewayPort)
                               : 0;
            break;
    }
    return address;
}

void StoreAddress(const LinkAddress& address, LinkSettings& settings) {
    switch (InfoOf(address.kind).field) {
        case LinkField::Device:
            settings.comPortName = address.device;
            settings.comPort = ParseLenientInt(address.device);
            break;
        case LinkField::Address:
            settings.ipAddress = address.host;
            if (const auto octets = ParseIpv4(address.host))
                for (int i = 0; i < 4; ++i) settings.ip[i] = (*octets)[static_cast<std::size_t>(i)];
            break;
        case LinkField::HostPort:
            settings.gatewayHost = address.host;
            settings.gatewayPort = address.port;
            break;
    }
}

}  // namespace ms
