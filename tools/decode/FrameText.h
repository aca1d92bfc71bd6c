#pragma once
// Frames as the user copies them from a log: hexadecimal text, one frame or a sequence.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ms::cli {

// Reads bytes written as pairs of hexadecimal digits; blanks may stand between bytes.
// Returns false for any other character or an odd digit in a byte.
bool ParseHexFrame(std::string_view text, std::vector<std::uint8_t>& bytes);

// Splits "frame | frame | ..." at the bars.
std::vector<std::string_view> SplitSequence(std::string_view line);

}  // namespace ms::cli
