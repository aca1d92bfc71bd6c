#pragma once
// Rich-text files of the communication trace: one coloured line per paragraph.
// The writer emits a colour table and one "\cfN text\par" per line; the reader takes
// our own files and what a Windows rich-edit control writes, and refuses anything
// broken as a whole, so a caller never sees half a document.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "bus/Host.h"

namespace ms {

struct RtfLine {
    std::string text;  // UTF-8, no line breaks
    Rgb color{0, 0, 0};
    bool operator==(const RtfLine&) const = default;
};

struct RtfReadResult {
    std::vector<RtfLine> lines;
    std::string error;  // empty on success; then lines holds the whole document
    bool ok() const { return error.empty(); }
};

// The whole document for these lines.
std::string WriteRtf(const std::vector<RtfLine>& lines);

// The same document in pieces, for a writer that streams its lines: the head with the
// colour table (the colours in the order they first occur), one paragraph per line with
// its colour's place in that table, and the end.
std::string RtfHead(const std::vector<Rgb>& colors);
void AppendRtfParagraph(std::string& out, std::string_view text, std::size_t colorIndex);
inline constexpr std::string_view kRtfEnd = "}\r\n";

// Parses a document. On any fault the result carries an error text and no line.
RtfReadResult ReadRtf(std::string_view data);

// Takes each line as soon as it ended, with the colour of the colour table read so far
// (the table comes before the text).
using RtfLineSink = std::function<void(std::string&& text, Rgb color)>;

// Parses a document line by line: the reader keeps only the line in hand, so that the
// caller's own copy of the lines is the only one. Returns an empty text on success,
// else what is wrong and where; the lines handed over before a fault are then to be
// dropped, as the document is refused as a whole.
std::string ReadRtf(std::string_view data, const RtfLineSink& sink);

}  // namespace ms
