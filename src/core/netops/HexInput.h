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

// What separates the bytes of a frame, typed, pasted or given on the command line:
// blanks, tabs, line ends and other control characters, commas and semicolons.
bool IsFrameSeparator(char c);

struct ParsedFrame {
    Bytes bytes;           // at most kCustomFrameCapacity; empty when refused
    bool tooLong = false;  // the text yields more bytes than that
    std::string badToken;  // the first token that is not a byte (cut to 20 characters)
    bool refused() const { return tooLong || !badToken.empty(); }
};

// Tokens end at a separator; each must be one or two hexadecimal digits. One token that
// is not refuses the whole frame: nothing is ever skipped.
ParsedFrame ParseCustomFrame(std::string_view text);

// Why a parsed frame is refused, as the program says it; empty when it is not.
std::string CustomFrameRefusal(const ParsedFrame& frame);

// The input field's text after a key release: its digits in pairs (ReformatHexInput)
// when that keeps the bytes the text means, else the text unchanged. Typed text is
// always put in pairs; a paste such as "1,2,3" (01 02 03) or one with a token that is no
// byte stays as it is, and "Send" takes or refuses it as it stands.
std::string ReformatAfterKey(std::string_view text);

// "E5 " for the answer E5h: two upper-case hexadecimal digits and a blank for each byte.
std::string AnswerLine(const Bytes& answer);

}  // namespace ms
