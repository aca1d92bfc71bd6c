/*
 * Turns hexadecimal text into bytes in one left-to-right pass, and cuts a line at its bars into
 * pieces for that pass.
 */
#include "FrameText.h"

#include "decode/HexText.h"

namespace ms::cli {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

// Empty or all-blank text succeeds with no bytes.
bool ParseHexFrame(std::string_view text, std::vector<std::uint8_t>& bytes) {
    bytes.clear();
    std::size_t i = 0;
    while (i < text.size()) {
        if (IsBlank(text[i])) {
            ++i;
            continue;
        }
        // A lone last digit fails here; bytes keeps the pairs read before it.
        if (i + 1 >= text.size()) return false;
        const int hi = hex::Nibble(text[i]);
        const int lo = hex::Nibble(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        bytes.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
        i += 2;
    }
    return true;
}

// The parts point into the caller's text, which must outlive them; "a||b" gives three, the middle
// one empty.
std::vector<std::string_view> SplitSequence(std::string_view line) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t bar = line.find('|', start);
        parts.push_back(line.substr(start, bar == std::string_view::npos ? bar : bar - start));
        if (bar == std::string_view::npos) return parts;
        start = bar + 1;
    }
}

}  // namespace ms::cli
