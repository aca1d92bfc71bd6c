#include "netops/HexInput.h"

#include <optional>

#include "decode/HexText.h"

namespace ms {
namespace {

bool IsHexDigit(char c) { return hex::Nibble(c) >= 0; }

// Blanks and control characters around a token do not belong to it.
bool IsSpace(char c) {
    return static_cast<unsigned char>(c) <= 0x20;
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
    return text;
}

// The value of a token of hexadecimal digits when it lies in 0..255.
std::optional<std::uint8_t> TokenByte(std::string_view token) {
    if (token.empty()) return std::nullopt;
    int value = 0;
    for (char c : token) {
        if (!IsHexDigit(c)) return std::nullopt;
        value = value * 16 + hex::Nibble(c);
        if (value > 0xFF) return std::nullopt;  // leading zeros keep it small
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

ParsedFrame ParseCustomFrame(std::string_view text) {
    ParsedFrame parsed;
    text = Trim(text);
    while (!text.empty()) {
        const std::size_t blank = text.find(' ');
        std::string_view token = text;
        if (blank == std::string_view::npos) {
            text = {};
        } else {
            token = Trim(text.substr(0, blank + 1));
            text = Trim(text.substr(blank + 1));
        }
        const std::optional<std::uint8_t> value = TokenByte(token);
        if (!value) continue;
        if (parsed.bytes.size() == kCustomFrameCapacity) {
            parsed.tooLong = true;
            break;
        }
        parsed.bytes.push_back(*value);
    }
    return parsed;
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
