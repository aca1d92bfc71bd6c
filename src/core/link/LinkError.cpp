#include "link/LinkError.h"

#include <array>
#include <utility>

namespace ms {
namespace {

constexpr std::array<std::pair<LinkError, std::string_view>, 8> kTexts = {{
    {LinkError::None, ""},
    {LinkError::DeviceNotOpened, "cannot open"},
    {LinkError::GatewayNotReached, "cannot connect to"},
    {LinkError::UdpPortNotOpened, "cannot be opened"},
    {LinkError::LineNotSet, "could not be set to"},
    {LinkError::LineNotConfirmed, "did not confirm"},
    {LinkError::MasterRefused, "did not take its setting"},
    {LinkError::Lost, "is gone"},
}};

}  // namespace

std::string_view LinkErrorText(LinkError error) {
    for (const auto& [e, text] : kTexts)
        if (e == error) return text;
    return {};
}

std::string FailureText(const LinkFailure& f) {
    const std::string words(LinkErrorText(f.error));
    const std::string reason = f.reason.empty() ? std::string() : " (" + f.reason + ")";
    switch (f.error) {
        case LinkError::None: return {};
        case LinkError::DeviceNotOpened:
        case LinkError::GatewayNotReached: return words + " " + f.where + reason;
        case LinkError::UdpPortNotOpened: return f.where + " " + words + (f.reason.empty() ? "" : ": " + f.reason);
        case LinkError::LineNotSet:
        case LinkError::LineNotConfirmed: return f.where + " " + words + " " + f.reason;
        case LinkError::MasterRefused: return f.where + " " + words + reason;
        case LinkError::Lost: return "connection lost, " + f.where + " " + words + reason;
    }
    return words;
}

std::string LostLinkLine(const std::string& where, const std::string& reason) {
    return "Error: Connection lost, " + where + " is gone (" + reason + ")";
}

}  // namespace ms
