#include "link/LinkKinds.h"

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
    {LinkKind::Com, 0, "", "qd4091-serial:", "DEVICE", "QD4091 Serial", "RadioSerial", true,
     LinkField::Device, true, false, true, false, SettleRule::MasterHardware, OpenMasterSerial},
    {LinkKind::Udp, 1, "", "qd4091-udp:", "ADDRESS", "QD4091 Ethernet", "RadioEthernet", true,
     LinkField::Address, true, false, false, true, SettleRule::MasterHardware, OpenMasterUdp},
    {LinkKind::Transparent, 0, "LevelConverter", "serial:", "DEVICE", "Level converter (serial)",
     "RadioConverter", false, LinkField::Device, true, true, true, false, SettleRule::Program, OpenConverter},
    {LinkKind::Tcp, 0, "TcpGateway", "tcp:", "HOST:PORT", "TCP gateway", "RadioTcp", false,
     LinkField::HostPort, false, true, true, false, SettleRule::None, OpenGateway},
    {LinkKind::Rfc2217, 0, "Rfc2217Gateway", "rfc2217:", "HOST:PORT", "TCP gateway (RFC 2217)",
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

bool TakesOneRateOnly(LinkKind kind) { return !InfoOf(kind).setsBusRate; }

}  // namespace ms
