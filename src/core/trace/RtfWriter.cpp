// Writes trace lines as a rich-text document that a Windows rich-edit control and our
// own reader both load with every line's colour.
#include <algorithm>
#include <cstdint>

#include "trace/Rtf.h"
#include "trace/Utf8.h"

namespace ms {
namespace {

void AppendNumber(std::string& out, long value) { out += std::to_string(value); }

// Text of one line: \ { } escaped, tab as \tab, everything outside printable ASCII as
// \uN with "?" for readers that do not know \u (N is a signed 16-bit UTF-16 unit).
void AppendEscaped(std::string& out, std::string_view text) {
    ForEachCodePoint(text, [&out](char32_t cp) {
        if (cp == '\\' || cp == '{' || cp == '}') {
            out += '\\';
            out += static_cast<char>(cp);
        } else if (cp == '\t') {
            out += "\\tab ";
        } else if (cp >= 0x20 && cp < 0x7F) {
            out += static_cast<char>(cp);
        } else {
            auto unit = [&out](std::uint32_t u) {
                out += "\\u";
                AppendNumber(out, static_cast<std::int16_t>(static_cast<std::uint16_t>(u)));
                out += '?';
            };
            if (cp > 0xFFFF) {
                const std::uint32_t v = cp - 0x10000;
                unit(0xD800 + (v >> 10));
                unit(0xDC00 + (v & 0x3FF));
            } else {
                unit(cp);
            }
        }
    });
}

}  // namespace

std::string RtfHead(const std::vector<Rgb>& colors) {
    std::string out = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}}\r\n";
    out += "{\\colortbl ;";
    for (const Rgb& c : colors) {
        out += "\\red";
        AppendNumber(out, c.r);
        out += "\\green";
        AppendNumber(out, c.g);
        out += "\\blue";
        AppendNumber(out, c.b);
        out += ';';
    }
    out += "}\r\n\\viewkind4\\uc1\\pard\\f0\\fs16\r\n";
    return out;
}

void AppendRtfParagraph(std::string& out, std::string_view text, std::size_t colorIndex) {
    out += "\\cf";
    AppendNumber(out, static_cast<long>(colorIndex) + 1);
    out += ' ';
    AppendEscaped(out, text);
    out += "\\par\r\n";
}

std::string WriteRtf(const std::vector<RtfLine>& lines) {
    std::vector<Rgb> table;
    for (const RtfLine& line : lines) {
        if (std::find(table.begin(), table.end(), line.color) == table.end()) {
            table.push_back(line.color);
        }
    }

    std::string out = RtfHead(table);
    std::size_t textSize = 0;
    for (const RtfLine& line : lines) textSize += line.text.size();
    out.reserve(out.size() + textSize + lines.size() * 12 + kRtfEnd.size());
    for (const RtfLine& line : lines) {
        const auto index = std::find(table.begin(), table.end(), line.color) - table.begin();
        AppendRtfParagraph(out, line.text, static_cast<std::size_t>(index));
    }
    out += kRtfEnd;
    return out;
}

}  // namespace ms
