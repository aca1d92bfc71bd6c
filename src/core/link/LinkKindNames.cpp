/*
 * Maps link kinds to text keys and back through one table, so both directions agree; a kind
 * without a key gives an empty view, an unknown key nullopt.
 */
#include "link/LinkKindNames.h"

#include <array>
#include <utility>

namespace ms {
namespace {

constexpr std::array<std::pair<LinkKind, std::string_view>, 3> kKeys = {{
    {LinkKind::Transparent, "LevelConverter"},
    {LinkKind::Tcp, "TcpGateway"},
    {LinkKind::Rfc2217, "Rfc2217Gateway"},
}};

}  // namespace

std::string_view LinkKindKey(LinkKind kind) {
    for (const auto& [k, key] : kKeys)
        if (k == kind) return key;
    return {};
}

std::optional<LinkKind> LinkKindOfKey(std::string_view key) {
    for (const auto& [k, name] : kKeys)
        if (name == key) return k;
    return std::nullopt;
}

}  // namespace ms
