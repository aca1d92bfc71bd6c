#pragma once
// The communication trace pane `Memo1`: read-only coloured lines, one colour a line,
// that grow without limit until cleared. The lines live in a plain list; the view
// paints only the lines inside the viewport and brings its scroll bars up to date at
// most once a frame, so a sniffer left running for hours keeps the window fast.
#include <QAbstractScrollArea>
#include <QColor>
#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <vector>

#include "bus/Host.h"

class QMenu;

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

    int lineCount() const { return static_cast<int>(lines_.size()); }
    QString lineText(int index) const { return lines_.at(index).text; }
    QColor lineColor(int index) const { return QColor::fromRgb(lines_.at(index).rgb); }
    // The whole text, lines separated by "\n".
    QString text() const;

    // Selection by whole lines, first..last inclusive; none when first is -1.
    bool hasSelection() const { return anchor_ >= 0; }
    int selectionFirst() const;
    int selectionLast() const;
    void selectLines(int first, int last);
    QString selectedText() const;

    // Writes the whole trace to path (replacing it at once, never half written).
    bool saveRtf(const QString& path, QString* error) const;
    // Replaces the trace with the file's lines. A file that cannot be read or is not a
    // sound rich-text document leaves the trace as it was, adds a red line saying so and
    // returns false with the reason in error.
    bool loadRtf(const QString& path, QString* error);

    // The popup shown on a right click; without one the pane builds its own.
    void setPopupMenu(QMenu* menu) { popup_ = menu; }

    // Brings scroll bars and viewport up to date now instead of with the next frame.
    void syncView();

public slots:
    void copy();         // selected lines to the clipboard; nothing without a selection
    void deleteSelected();  // removes the selected lines; nothing without a selection
    void selectAll();
    void clearAll();     // removes every line, the start text included

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    struct Line {
        QString text;
        QRgb rgb;
    };

    void addLines(const QString& text, QRgb rgb);
    void linesChanged();  // after a removal or a load: widths and selection anew
    void scheduleSync();
    int lineHeight() const;
    int lineAt(int y) const;
    int textWidth(const QString& text) const;
    QMenu* ensurePopup();

    std::vector<Line> lines_;
    mutable std::vector<int> asciiAdvance_;  // per character below 128, for the font
    int widest_ = 0;          // widest line in pixels
    int measuredUpTo_ = 0;    // lines before this index are in widest_
    int anchor_ = -1;
    int caret_ = -1;
    bool follow_ = true;      // keep the last line in view
    QMenu* popup_ = nullptr;
    QElapsedTimer lastSync_;
    QTimer syncTimer_;
};

}  // namespace ms
