#pragma once
// Where a link goes: a kind and its device, address or host and port, as the connection
// dialog, a project and the command line's --link name it.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "link/LinkKinds.h"

namespace ms {

struct LinkSettings;

struct LinkAddress {
    LinkKind kind = LinkKind::Com;
    std::string device;  // LinkField::Device
    std::string host;    // LinkField::Address (dotted IPv4) and LinkField::HostPort
    std::uint16_t port = 0;
};

// The command line's form: "serial:/dev/ttyUSB0", "qd4091-udp:192.168.1.20",
// "tcp:HOST:PORT", "rfc2217:[::1]:PORT". Empty error on success.
LinkAddress ParseLinkAddress(std::string_view text, std::string& error);

// The link the settings name for a kind (the dialog's and a project's fields).
LinkAddress AddressOf(LinkKind kind, const LinkSettings& settings);

// Writes the address into the settings a project keeps (the fields of its kind).
void StoreAddress(const LinkAddress& address, LinkSettings& settings);

// Four decimal octets 0..255 of at most three digits each, "a.b.c.d".
std::optional<std::array<int, 4>> ParseIpv4(std::string_view text);

}  // namespace ms
