#pragma once
// The text of the trace pane as a list of lines of one colour each, and the character
// ranges the user selects in it: the text behind the pane's "Copy" and "Delete".
#include <QString>
#include <compare>
#include <utility>

#include "trace/TraceStore.h"

namespace ms {

// A place between two characters: before the character `column` of line `line`
// (column == the line's length: at its end).
struct TracePos {
    int line = -1;
    int column = 0;

    bool valid() const { return line >= 0; }
    auto operator<=>(const TracePos&) const = default;
};

// The same place moved to the nearest place that exists in lines; invalid for no lines.
TracePos ClampPos(const TraceStore& lines, TracePos pos);

// The characters from `from` to `to` (from <= to), a "\n" between lines.
QString TextBetween(const TraceStore& lines, TracePos from, TracePos to);

// Removes the characters from `from` to `to` (from <= to). The head of from's line and
// the tail of to's line become one line; it keeps the head's colour, or the tail's when
// nothing of the head is left. A trace left with one empty line is left with no line.
void RemoveBetween(TraceStore& lines, TracePos from, TracePos to);

// The columns [first, last) of the word around the character at column: a run of
// letters, digits and "_", or of blanks; any other character stands alone.
std::pair<int, int> WordAround(const QString& text, int column);

}  // namespace ms
