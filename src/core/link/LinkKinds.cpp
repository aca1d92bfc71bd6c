#include "link/LinkKinds.h"

#include <algorithm>
#include <array>

#include "link/OpenLinks.h"

namespace ms {
namespace {

using links::OpenConverter;
using links::OpenGateway;
using links::OpenMasterSerial;
using links::OpenMasterUdp;

// In LinkKind's order.
constexpr std::array<LinkKindInfo, 5> kKinds = {{
    {LinkKind::Com, 0, "", "qd4091-serial:", "DEVICE", "/dev/ttyS0", "the QD4091 master's serial side", "QD4091 Serial", "RadioSerial", true,
     LinkField::Device, true, false, true, false, SettleRule::MasterHardware, OpenMasterSerial},
    {LinkKind::Udp, 1, "", "qd4091-udp:", "ADDRESS", "192.168.1.20",
     "the QD4091 master over UDP (port 502, or METERSCOPE_UDP_PORT)", "QD4091 Ethernet", "RadioEthernet", true,
     LinkField::Address, true, false, false, true, SettleRule::MasterHardware, OpenMasterUdp},
    {LinkKind::Transparent, 0, "LevelConverter", "serial:", "DEVICE", "/dev/ttyUSB0",
     "a transparent M-Bus level converter", "Level converter (serial)",
     "RadioConverter", false, LinkField::Device, true, true, true, false, SettleRule::Program, OpenConverter},
    {LinkKind::Tcp, 0, "TcpGateway", "tcp:", "HOST:PORT", "HOST:PORT",
     "a TCP gateway in raw mode (its serial side set on the gateway)", "TCP gateway", "RadioTcp", false,
     LinkField::HostPort, false, true, true, false, SettleRule::None, OpenGateway},
    {LinkKind::Rfc2217, 0, "Rfc2217Gateway", "rfc2217:", "HOST:PORT", "HOST:PORT",
     "a TCP gateway with RFC 2217 ([IPv6]:PORT for IPv6 addresses)", "TCP gateway (RFC 2217)",
     "RadioRfc2217", false, LinkField::HostPort, true, true, true, false, SettleRule::Program, OpenGateway},
}};

// The order the command line names them in.
constexpr std::array<LinkKind, 5> kCliOrder = {LinkKind::Transparent, LinkKind::Com, LinkKind::Udp,
                                               LinkKind::Tcp, LinkKind::Rfc2217};

}  // namespace

std::span<const LinkKindInfo> LinkKinds() { return kKinds; }

const LinkKindInfo& InfoOf(LinkKind kind) {
    const auto index = static_cast<std::size_t>(kind);
    return index < kKinds.size() ? kKinds[index] : kKinds[0];
}

const LinkKindInfo* KindOfProjectKey(std::string_view key) {
    if (key.empty()) return nullptr;
    for (const LinkKindInfo& k : kKinds)
        if (k.projectKey == key) return &k;
    return nullptr;
}

LinkKind KindOfDeviceType(int deviceType) {
    for (const LinkKindInfo& k : kKinds)
        if (k.projectKey.empty() && k.deviceType == deviceType) return k.kind;
    return LinkKind::Com;
}

const LinkKindInfo* KindOfCliText(std::string_view text) {
    for (const LinkKindInfo& k : kKinds)
        if (text.substr(0, k.cliPrefix.size()) == k.cliPrefix) return &k;
    return nullptr;
}

std::string CliLinkForms() {
    std::string text;
    for (std::size_t i = 0; i < kCliOrder.size(); ++i) {
        const LinkKindInfo& k = InfoOf(kCliOrder[i]);
        if (i) text += i + 1 == kCliOrder.size() ? " or " : ", ";
        text += std::string(k.cliPrefix) + std::string(k.cliArgument);
    }
    return text;
}

std::string CliLinkHelp() {
    constexpr std::size_t kColumn = 27;
    std::string text;
    for (const LinkKind kind : kCliOrder) {
        const LinkKindInfo& k = InfoOf(kind);
        std::string form = std::string(k.cliPrefix) + std::string(k.cliExample);
        form.resize(std::max(form.size() + 1, kColumn), ' ');
        text += "  " + form + std::string(k.cliHelp) + "\n";
    }
    return text;
}

bool TakesOneRateOnly(LinkKind kind) { return !InfoOf(kind).setsBusRate; }

}  // namespace ms
