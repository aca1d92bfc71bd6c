#include "project/XmlText.h"

#include <array>
#include <cstdint>

#include "decode/HexText.h"
#include "trace/Utf8.h"

namespace ms::xmltext {
namespace {

bool IsHexDigit(char c) { return hex::Nibble(c) >= 0; }

// Control characters XML 1.0 cannot hold.
bool IsUnstorableControl(unsigned char b) {
    return b < 0x20 && b != '\t' && b != '\n' && b != '\r';
}

// The byte of "\xHH" at i, or -1.
int EscapedByteAt(std::string_view s, std::size_t i) {
    if (i + 3 >= s.size() || s[i] != '\\' || s[i + 1] != 'x' || !IsHexDigit(s[i + 2]) ||
        !IsHexDigit(s[i + 3]))
        return -1;
    return hex::Nibble(s[i + 2]) * 16 + hex::Nibble(s[i + 3]);
}

// Whether "\xHH" stands for a character of its own: a control character XML cannot hold,
// a backslash that is followed by "xHH" itself, or (in units) a Latin-1 character.
bool IsEscapeAt(std::string_view s, std::size_t i, StoredKind kind) {
    const int b = EscapedByteAt(s, i);
    if (b < 0) return false;
    if (IsUnstorableControl(static_cast<unsigned char>(b))) return true;
    if (b == '\\')
        return i + 6 < s.size() && s[i + 4] == 'x' && IsHexDigit(s[i + 5]) && IsHexDigit(s[i + 6]);
    return kind == StoredKind::Unit && b >= 0x80;
}

void AppendEscape(std::string& out, unsigned char b) {
    out += "\\x";
    hex::AppendByte(out, b);
}

// Length of the valid UTF-8 sequence at i that XML may hold, or 0.
std::size_t StorableSequenceAt(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return IsUnstorableControl(b0) ? 0 : 1;
    const Utf8Sequence seq = Utf8SequenceAt(s, i);
    if (seq.codePoint == 0xFFFE || seq.codePoint == 0xFFFF) return 0;
    return seq.length;
}

// Code points 0x80..0x9F of Windows-1252; 0 where the code page leaves a hole (those
// bytes are taken as the C1 control of the same number).
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

}  // namespace

std::string EncodeStored(std::string_view text, StoredKind kind) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (IsEscapeAt(text, i, kind)) {
            AppendEscape(out, '\\');
            ++i;
        } else if (IsUnstorableControl(b)) {
            AppendEscape(out, b);
            ++i;
        } else if (const std::size_t len = StorableSequenceAt(text, i); len > 0) {
            out.append(text.substr(i, len));
            i += len;
        } else {
            // Not UTF-8, or U+FFFE / U+FFFF: no file can hold it.
            const Utf8Sequence seq = Utf8SequenceAt(text, i);
            AppendUtf8(out, 0xFFFD);
            i += seq.length > 0 ? seq.length : 1;
        }
    }
    return out;
}

bool IsStorable(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t len = StorableSequenceAt(text, i);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

std::string DecodeStored(std::string_view stored, StoredKind kind) {
    if (stored.find("\\x") == std::string_view::npos) return std::string(stored);
    std::string out;
    out.reserve(stored.size());
    for (std::size_t i = 0; i < stored.size();) {
        if (IsEscapeAt(stored, i, kind)) {
            AppendUtf8(out, static_cast<char32_t>(EscapedByteAt(stored, i)));
            i += 4;
        } else {
            out += stored[i++];
        }
    }
    return out;
}

void AppendAttributeValue(std::string& out, std::string_view value) {
    for (char c : value) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\t':
                out += "&#9;";
                break;
            case '\n':
                out += "&#10;";
                break;
            case '\r':
                out += "&#13;";
                break;
            default:
                out += c;
        }
    }
}

bool IsValidUtf8(std::string_view text) {
    bool valid = true;
    std::size_t i = 0;
    while (valid && i < text.size()) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        // Control characters are a matter of XML, not of UTF-8: accept them here.
        const std::size_t len = StorableSequenceAt(text, i);
        valid = len > 0;
        i += len;
    }
    return valid;
}

std::string Windows1252ToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 8);
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        char32_t cp = b;
        if (b >= 0x80 && b < 0xA0 && kCp1252High[b - 0x80] != 0) cp = kCp1252High[b - 0x80];
        AppendUtf8(out, cp);
    }
    return out;
}

}  // namespace ms::xmltext
