/*
 * Appends JSON text piece by piece to one string. A single flag, needComma_, carries the
 * punctuation: a finished value or closed container sets it, and the next element's separate()
 * turns it into a comma. Nesting is not tracked, so the caller must pair each begin with its end
 * and write a key before each value in an object.
 */
#include "json/JsonWriter.h"

namespace ms::json {

namespace {

// Length of the valid UTF-8 sequence starting at s[i], or 0.
std::size_t Utf8Length(std::string_view s, std::size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t n;
    std::uint32_t cp;
    // C0 and C1 could only start overlong forms and F5 to FF would pass U+10FFFF, so they are
    // refused as lead bytes, as are bare continuation bytes 80 to BF.
    if (b >= 0xC2 && b <= 0xDF) {
        n = 2;
        cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3;
        cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4;
        cp = b & 0x07;
    } else {
        return 0;
    }
    if (i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        const auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) return 0;
        cp = cp << 6 | (c & 0x3F);
    }
    // E0 80 80 decodes to 0, below 0x800, and is refused as overlong; ED A0 80 decodes to 0xD800,
    // a surrogate, and is refused too.
    const bool overlong = (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000);
    const bool invalid = cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF);
    return overlong || invalid ? 0 : n;
}

void AppendEscape(std::string& out, unsigned value) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += "\\u00";
    out.push_back(kHex[value >> 4]);
    out.push_back(kHex[value & 0x0F]);
}

}  // namespace

void AppendString(std::string& out, std::string_view text) {
    out.push_back('"');
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b == '"' || b == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(b));
        } else if (b == '\n') {
            out += "\\n";
        } else if (b == '\r') {
            out += "\\r";
        } else if (b == '\t') {
            out += "\\t";
        } else if (b < 0x20 || b == 0x7F) {
            AppendEscape(out, b);
        } else if (b >= 0x80) {
            if (const std::size_t n = Utf8Length(text, i); n > 0) {
                out.append(text.substr(i, n));
                i += n;
                continue;
            }
            AppendEscape(out, b);
        } else {
            out.push_back(static_cast<char>(b));
        }
        ++i;
    }
    out.push_back('"');
}

void Writer::separate() {
    if (needComma_) out_.push_back(',');
    needComma_ = false;
}

Writer& Writer::beginObject() {
    separate();
    out_.push_back('{');
    return *this;
}

Writer& Writer::endObject() {
    out_.push_back('}');
    needComma_ = true;
    return *this;
}

Writer& Writer::beginArray() {
    separate();
    out_.push_back('[');
    return *this;
}

Writer& Writer::endArray() {
    out_.push_back(']');
    needComma_ = true;
    return *this;
}

Writer& Writer::key(std::string_view name) {
    separate();
    AppendString(out_, name);
    // needComma_ stays false after the colon, so the value that follows gets no comma.
    out_.push_back(':');
    return *this;
}

Writer& Writer::value(std::string_view text) {
    separate();
    AppendString(out_, text);
    needComma_ = true;
    return *this;
}

Writer& Writer::numberText(std::string_view number) {
    separate();
    // Copied without a check or quotes: the caller vouches for the JSON number syntax.
    out_ += number;
    needComma_ = true;
    return *this;
}

Writer& Writer::value(std::int64_t number) {
    separate();
    out_ += std::to_string(number);
    needComma_ = true;
    return *this;
}

}  // namespace ms::json
