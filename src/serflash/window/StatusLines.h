#pragma once
// The three status lines of the automatic panel: what a line says -> text and colour.
#include <cstdint>

#include "UpdateSequence.h"

namespace sf {

// The order is fixed: TFUpdate uses these values as indexes 0, 1 and 2 into its codes and labels.
enum class StatusLine { Init, Firmware, Project };

struct StatusText {
    const char* text;
    std::uint32_t rgb;
};

// Colours are 0xRRGGBB without alpha; QColor::fromRgb ignores alpha and makes them opaque.
inline constexpr std::uint32_t kBlack = 0x000000;
inline constexpr std::uint32_t kGrey = 0x808080;
inline constexpr std::uint32_t kLime = 0x00FF00;
inline constexpr std::uint32_t kGreen = 0x008000;
inline constexpr std::uint32_t kBlue = 0x0000FF;
inline constexpr std::uint32_t kRed = 0xFF0000;

// The text and colour of `state` on `line`.
StatusText StatusOf(StatusLine line, UpdateState state);

}  // namespace sf
