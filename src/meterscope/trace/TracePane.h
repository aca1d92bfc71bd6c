#pragma once
// The communication trace pane `Memo1`: read-only coloured lines, one colour a line,
// that grow without limit until cleared. The newest lines live in memory, older ones in
// a temporary file (TraceStore); the view paints only the lines inside the viewport and
// brings its scroll bars up to date at most once a frame, so a sniffer or a monitor left
// running for days keeps the window fast and its memory bounded.
#include <QAbstractScrollArea>
#include <QColor>
#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <functional>
#include <string_view>
#include <vector>

#include "bus/Host.h"
#include "trace/TraceText.h"

class QMenu;
class QPainter;

namespace ms {

class TracePane : public QAbstractScrollArea {
    Q_OBJECT
public:
    // The text the pane starts with: this line and an empty one.
    static constexpr const char* kStartText = "Communication Trace";

    explicit TracePane(QWidget* parent = nullptr);

    // Appends text as the last line in the colour (a text with line breaks gives one line
    // per part, all in that colour) and scrolls to it unless the user scrolled away.
    void appendLine(const QString& text, TraceColor color);
    void appendLine(const QString& text, const QColor& color);

    int lineCount() const { return lines_.size(); }
    QString lineText(int index) const { return lines_.line(index).text; }
    QColor lineColor(int index) const { return QColor::fromRgb(lines_.line(index).rgb); }
    // The whole text, lines separated by "\n".
    QString text() const;

    // Selection: the characters between the anchor (where the user pressed) and the caret
    // (where the mouse is now), across lines too. A plain click puts both at the same place,
    // which selects nothing.
    bool hasSelection() const { return anchor_.valid() && anchor_ != caret_; }
    TracePos selectionStart() const;  // invalid without a selection
    TracePos selectionEnd() const;
    void select(TracePos anchor, TracePos caret);
    void selectLines(int first, int last);  // from the start of first to the end of last
    void clearSelection() { select({}, {}); }
    QString selectedText() const;

    // The place between two characters nearest to a point of the viewport, and back: the
    // point at a place, on the middle of its line (both at the view's scroll position).
    TracePos posAt(QPoint point) const;
    QPoint pointAt(TracePos pos) const;

    // Writes the whole trace to path (replacing it at once, never half written).
    bool saveRtf(const QString& path, QString* error) const;
    // Hands the whole trace as a rich-text document to put, a piece at a time, however
    // long it is; false as soon as put fails.
    bool writeRtf(const std::function<bool(std::string_view)>& put) const;
    // Replaces the trace with the file's lines. A file that cannot be read or is not a
    // sound rich-text document leaves the trace as it was, adds a red line saying so and
    // returns false with the reason in error.
    bool loadRtf(const QString& path, QString* error);

    // How many bytes of lines stay in memory before older ones go to a temporary file in
    // folder (empty: the system's); for a file already begun, from the next one on.
    void setMemoryBudget(qsizetype bytes, const QString& folder = {}) {
        lines_.setLimits(bytes, folder);
    }
    // The temporary file holding the older lines; empty while every line is in memory.
    QString spillFileName() const { return lines_.spillFileName(); }

    // The popup shown on a right click; without one the pane builds its own.
    void setPopupMenu(QMenu* menu) { popup_ = menu; }

    // Brings scroll bars and viewport up to date now instead of with the next frame.
    void syncView();

public slots:
    void copy();            // selected text to the clipboard; nothing without a selection
    void deleteSelected();  // removes the selected text; nothing without a selection
    void selectAll();
    void clearAll();     // removes every line, the start text included

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    using Line = TraceLine;

    void addLines(const QString& text, QRgb rgb);
    void linesChanged();  // after a removal or a load: widths and selection anew
    void scheduleSync();
    int lineHeight() const;
    int lineAt(int y) const;
    int textWidth(const QString& text) const;
    const std::vector<qreal>& advances() const;
    qreal xOfColumn(const QString& text, int column) const;  // from the start of the text
    int columnAt(const QString& text, qreal x) const;        // nearest place to x
    void paintLine(QPainter& p, int index, qreal x, int y) const;
    QMenu* ensurePopup();

    TraceStore lines_;
    mutable std::vector<qreal> asciiAdvance_;  // per character below 128, for the font
    int widest_ = 0;          // widest line in pixels
    int measuredUpTo_ = 0;    // lines before this index are in widest_
    TracePos anchor_;
    TracePos caret_;
    bool dragging_ = false;   // the left button went down in the text and is still held
    bool follow_ = true;      // keep the last line in view
    QMenu* popup_ = nullptr;
    QElapsedTimer lastSync_;
    QTimer syncTimer_;
};

}  // namespace ms
