#pragma once
// The names a project file gives the link kinds beyond the QD4091's two, which are known
// by their DeviceType number alone.
#include <optional>
#include <string_view>

#include "bus/Link.h"

namespace ms {

// "LevelConverter", "TcpGateway", "Rfc2217Gateway"; empty for the QD4091's kinds.
std::string_view LinkKindKey(LinkKind kind);
std::optional<LinkKind> LinkKindOfKey(std::string_view key);

}  // namespace ms
