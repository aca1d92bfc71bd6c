#pragma once
// Rich-text files of the communication trace: one coloured line per paragraph.
// The writer emits a colour table and one "\cfN text\par" per line; the reader takes
// our own files and what a Windows rich-edit control writes, and refuses anything
// broken as a whole, so a caller never sees half a document.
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

// Parses a document. On any fault the result carries an error text and no line.
RtfReadResult ReadRtf(std::string_view data);

}  // namespace ms
