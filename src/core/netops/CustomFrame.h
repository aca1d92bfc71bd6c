#pragma once
// Frames typed by hand in hexadecimal: the key filter and reformatting of the input
// field, the token parser, and the exchange behind "Send".
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "bus/Bus.h"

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
    Bytes bytes;            // at most kCustomFrameCapacity
    bool tooLong = false;   // the text yields more bytes than that
};

// Tokens end at a blank; each token read as a hexadecimal number is taken when it lies in
// 0..255. Empty tokens, tokens that are not hexadecimal and larger values are skipped.
ParsedFrame ParseCustomFrame(std::string_view text);

// "E5 " for the answer E5h: two upper-case hexadecimal digits and a blank for each byte.
std::string AnswerLine(const Bytes& answer);

enum class CustomSendResult {
    Answered,  // the answer line is in CustomSend::answerLine
    Failed,    // no byte to send, or no answer: the failure message was shown
    TooLong,   // more than kCustomFrameCapacity bytes: refused, nothing sent
    Refused,   // another bus operation runs: nothing sent
};

struct CustomSend {
    CustomSendResult result = CustomSendResult::Refused;
    std::string answerLine;
};

// "Send": ends a listening sniffer, sends the bytes of `input` unchanged and collects the
// first answer. Messages go through the host.
CustomSend SendCustomFrame(Bus& bus, std::string_view input);

}  // namespace ms
