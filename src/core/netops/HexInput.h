#pragma once
// Frames typed by hand in hexadecimal: the key filter and reformatting of the input
// field, and the token parser that turns the text into bytes.
#include <cstddef>
#include <string>
#include <string_view>

#include "bus/Link.h"

namespace ms {

// The most bytes one typed frame may yield.
inline constexpr std::size_t kCustomFrameCapacity = 10001;

// Whether a typed character reaches the input field: 0-9, A-F, a-f, Backspace (8),
// Ctrl+C (3) and Ctrl+V (22).
bool IsCustomFrameKey(char32_t key);

// The input after a key release: its hexadecimal digits in order (case kept), in pairs
// with one blank between pairs; an odd last digit stands alone.
std::string ReformatHexInput(std::string_view text);

struct ParsedFrame {
    Bytes bytes;           // at most kCustomFrameCapacity
    bool tooLong = false;  // the text yields more bytes than that
};

// Tokens end at a blank; each token read as a hexadecimal number is taken when it lies in
// 0..255. Empty tokens, tokens that are not hexadecimal and larger values are skipped.
ParsedFrame ParseCustomFrame(std::string_view text);

// "E5 " for the answer E5h: two upper-case hexadecimal digits and a blank for each byte.
std::string AnswerLine(const Bytes& answer);

}  // namespace ms
