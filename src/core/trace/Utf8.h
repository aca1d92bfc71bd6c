#pragma once
// Small UTF-8 helpers for the trace and project file code.
#include <string>
#include <string_view>

namespace ms {

// A well-formed UTF-8 sequence: its length in bytes (0 when the bytes at the position are
// none) and its code point.
struct Utf8Sequence {
    std::size_t length = 0;
    char32_t codePoint = 0;
};

// The sequence at i (i < text.size()): no overlong forms, surrogates or code points
// beyond U+10FFFF.
inline Utf8Sequence Utf8SequenceAt(std::string_view text, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80) return {1, b0};
    std::size_t len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return {};
    }
    if (i + len > text.size()) return {};
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xC0) != 0x80) return {};
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
    return {len, cp};
}

// Calls f with every code point of text; a malformed sequence gives U+FFFD and
// resynchronises on the next byte.
template <class F>
void ForEachCodePoint(std::string_view text, F&& f) {
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Sequence seq = Utf8SequenceAt(text, i);
        f(seq.length > 0 ? seq.codePoint : char32_t{0xFFFD});
        i += seq.length > 0 ? seq.length : 1;
    }
}

inline void AppendUtf8(std::string& out, char32_t cp) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace ms
