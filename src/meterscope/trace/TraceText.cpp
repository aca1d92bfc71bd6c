#include "trace/TraceText.h"

#include <QStringList>
#include <algorithm>

namespace ms {
namespace {

// 0: blank, 1: part of a word, 2: anything else.
int CharClass(QChar c) {
    if (c.isSpace()) return 0;
    if (c.isLetterOrNumber() || c == u'_' || c.isMark()) return 1;
    return 2;
}

}  // namespace

TracePos ClampPos(const TraceStore& lines, TracePos pos) {
    if (lines.empty() || !pos.valid()) return {};
    const int last = static_cast<int>(lines.size()) - 1;
    if (pos.line > last) return {last, lines.lengthOf(last)};
    pos.column = std::clamp(pos.column, 0, lines.lengthOf(pos.line));
    return pos;
}

QString TextBetween(const TraceStore& lines, TracePos from, TracePos to) {
    from = ClampPos(lines, from);
    to = ClampPos(lines, to);
    if (!from.valid() || !(from < to)) return {};
    const QString first = lines.line(from.line).text;
    if (from.line == to.line) return first.mid(from.column, to.column - from.column);
    QStringList parts;
    parts.reserve(to.line - from.line + 1);
    parts.push_back(first.mid(from.column));
    lines.forEach(from.line + 1, to.line, [&parts](const TraceLine& l) { parts.push_back(l.text); });
    parts.push_back(lines.line(to.line).text.left(to.column));
    return parts.join(u'\n');
}

void RemoveBetween(TraceStore& lines, TracePos from, TracePos to) {
    from = ClampPos(lines, from);
    to = ClampPos(lines, to);
    if (!from.valid() || !(from < to)) return;
    TraceLine first = lines.line(from.line);
    if (from.line == to.line) {
        first.text.remove(from.column, to.column - from.column);
    } else {
        const TraceLine last = lines.line(to.line);
        if (from.column == 0) first.rgb = last.rgb;  // every character left is the tail's
        first.text = first.text.left(from.column) + last.text.mid(to.column);
    }
    if (lines.size() == to.line - from.line + 1 && first.text.isEmpty()) {
        lines.clear();  // a trace left with one empty line
        return;
    }
    lines.replace(from.line, to.line, first);
}

std::pair<int, int> WordAround(const QString& text, int column) {
    const int size = static_cast<int>(text.size());
    if (size == 0) return {0, 0};
    column = std::clamp(column, 0, size - 1);
    const int kind = CharClass(text[column]);
    if (kind == 2) {
        if (text[column].isLowSurrogate() && column > 0 && text[column - 1].isHighSurrogate())
            return {column - 1, column + 1};
        const bool pair = text[column].isHighSurrogate() && column + 1 < size;
        return {column, column + (pair ? 2 : 1)};
    }
    int first = column;
    int last = column + 1;
    while (first > 0 && CharClass(text[first - 1]) == kind) --first;
    while (last < size && CharClass(text[last]) == kind) ++last;
    return {first, last};
}

}  // namespace ms
