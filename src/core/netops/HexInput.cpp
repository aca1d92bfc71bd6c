#include "netops/HexInput.h"

#include <algorithm>
#include <optional>

#include "decode/HexText.h"

namespace ms {
namespace {

bool IsHexDigit(char c) { return hex::Nibble(c) >= 0; }

// Blanks and control characters around a token do not belong to it.
bool IsSpace(char c) {
    return static_cast<unsigned char>(c) <= 0x20;
}

// The value of a token of one or two hexadecimal digits.
std::optional<std::uint8_t> TokenByte(std::string_view token) {
    if (token.empty() || token.size() > 2) return std::nullopt;
    int value = 0;
    for (char c : token) {
        if (!IsHexDigit(c)) return std::nullopt;
        value = value * 16 + hex::Nibble(c);
    }
    return static_cast<std::uint8_t>(value);
}

}  // namespace

bool IsCustomFrameKey(char32_t key) {
    if (key == 8 || key == 3 || key == 22) return true;
    return key < 0x80 && IsHexDigit(static_cast<char>(key));
}

std::string ReformatHexInput(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 2);
    std::size_t digits = 0;
    for (char c : text) {
        if (!IsHexDigit(c)) continue;
        if (digits > 0 && digits % 2 == 0) out += ' ';
        out += c;
        ++digits;
    }
    return out;
}

bool IsFrameSeparator(char c) { return IsSpace(c) || c == ',' || c == ';'; }

ParsedFrame ParseCustomFrame(std::string_view text) {
    ParsedFrame parsed;
    std::size_t i = 0;
    while (i < text.size()) {
        if (IsFrameSeparator(text[i])) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        while (i < text.size() && !IsFrameSeparator(text[i])) ++i;
        const std::string_view token = text.substr(start, i - start);
        const std::optional<std::uint8_t> value = TokenByte(token);
        if (!value) {
            constexpr std::size_t kShown = 20;
            parsed.badToken = std::string(token.substr(0, kShown));
            if (token.size() > kShown) parsed.badToken += "...";
            parsed.bytes.clear();
            parsed.tooLong = false;
            return parsed;
        }
        // Counting goes on past the limit: a bad token further on is still named.
        if (parsed.bytes.size() < kCustomFrameCapacity)
            parsed.bytes.push_back(*value);
        else
            parsed.tooLong = true;
    }
    if (parsed.tooLong) parsed.bytes.clear();
    return parsed;
}

std::string CustomFrameRefusal(const ParsedFrame& frame) {
    if (!frame.badToken.empty())
        return "'" + frame.badToken +
               "' is not a byte (one or two hexadecimal digits, 00 to FF): the frame was not sent.";
    if (frame.tooLong)
        return "The frame has more than " + std::to_string(kCustomFrameCapacity) + " bytes and was not sent.";
    return {};
}

std::string ReformatAfterKey(std::string_view text) {
    // Putting the digits in pairs keeps the bytes only when no separator stands inside a
    // pair: every token but the last must have an even number of digits. Typing always
    // leaves the field so ("12 34 5"); a paste may not ("1,2,3" means 01 02 03).
    std::size_t tokenDigits = 0;
    for (const char c : text) {
        if (IsHexDigit(c)) {
            ++tokenDigits;
        } else if (IsFrameSeparator(c)) {
            if (tokenDigits % 2 != 0) return std::string(text);
            tokenDigits = 0;
        } else {
            return std::string(text);  // not a frame: "Send" names the token
        }
    }
    return ReformatHexInput(text);
}

std::string AnswerLine(const Bytes& answer) {
    std::string line;
    line.reserve(answer.size() * 3);
    for (std::uint8_t b : answer) {
        hex::AppendByte(line, b);
        line += ' ';
    }
    return line;
}

}  // namespace ms
