// Selecting characters in the trace pane as in a text control: press and drag within and
// across lines, shift+click, double-click on a word, select all; copying and deleting
// exactly the selected characters; a plain click that selects nothing.
#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTextLayout>
#include <cmath>

#include "TracePaneFixture.h"

namespace ms {

// Plays mouse and key input to the trace pane and checks what is selected, copied, deleted and
// painted. Gestures are built from press, moveTo and release, and their targets are mostly given
// as text places that pane.pointAt turns into pixels. A place is a line and a column counted from
// zero and lies between characters, so {1, 4} to {1, 12} covers eight of them. PrintTo stands
// outside the unnamed namespace so that GoogleTest can find it by argument lookup and show places
// in readable form.
inline void PrintTo(const TracePos& p, std::ostream* os) {
    *os << "{" << p.line << ", " << p.column << "}";
}

namespace {

class TraceSelectionTest : public TracePaneTest {
protected:
    // The event is delivered directly, so the pane has handled it when this returns. In Qt's terms
    // "button" is the one that caused the event and "held" are those down after it: a move has no
    // button but the left one held, a release has the left button and none held.
    void send(QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held,
              Qt::KeyboardModifiers modifiers = {}) {
        QWidget* view = pane.viewport();
        QMouseEvent event(type, QPointF(at), QPointF(view->mapToGlobal(at)), button, held,
                          modifiers);
        QApplication::sendEvent(view, &event);
    }
    void press(QPoint at, Qt::KeyboardModifiers modifiers = {}) {
        send(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton, modifiers);
    }
    void moveTo(QPoint at) { send(QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton); }
    void release(QPoint at) { send(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton); }

    // Keeps the direction, so a drag may run upwards, and passes through the midpoint so that the
    // pane sees the selection grow in more than one move.
    void drag(TracePos from, TracePos to) {
        const QPoint a = pane.pointAt(from);
        const QPoint b = pane.pointAt(to);
        press(a);
        moveTo((a + b) / 2);
        moveTo(b);
        release(b);
    }
    void click(TracePos at, Qt::KeyboardModifiers modifiers = {}) {
        const QPoint p = pane.pointAt(at);
        press(p, modifiers);
        release(p);
    }
    // Follows Qt's own order for a double-click, in which the second press arrives as
    // MouseButtonDblClick instead of a press.
    void doubleClick(QPoint at) {
        press(at);
        release(at);
        send(QEvent::MouseButtonDblClick, at, Qt::LeftButton, Qt::LeftButton);
        release(at);
    }
    // Puts a marker on the clipboard before Ctrl+C, so a result of "untouched" means that nothing
    // was copied. The previous clipboard text is lost.
    QString copied() {
        QApplication::clipboard()->setText("untouched");
        QTest::keyClick(&pane, Qt::Key_C, Qt::ControlModifier);
        return QApplication::clipboard()->text();
    }
};

TEST_F(TraceSelectionTest, PlainClickSelectsNothingSoCopyAndDeleteDoNothing) {
    fillReadTrace();
    const std::vector<Shown> before = LinesOf(pane);
    // Selects something first, so that the click below has a selection to clear.
    drag({1, 4}, {1, 12});
    ASSERT_TRUE(pane.hasSelection());

    click({3, 5});
    EXPECT_FALSE(pane.hasSelection()) << "a click clears the selection";
    EXPECT_EQ(copied(), "untouched");
    // The clipboard still holds the marker set by copied(), so copy() can be checked against it.
    pane.copy();
    EXPECT_EQ(QApplication::clipboard()->text(), "untouched");
    pane.deleteSelected();
    EXPECT_EQ(LinesOf(pane), before);

    // A hand that moves by a pixel between press and release still makes a plain click.
    const QPoint at = pane.pointAt({1, 4});
    press(at);
    moveTo(at + QPoint(1, 1));
    release(at + QPoint(1, 1));
    EXPECT_FALSE(pane.hasSelection());
    pane.deleteSelected();
    EXPECT_EQ(LinesOf(pane), before);
}

TEST_F(TraceSelectionTest, DeleteRemovesExactlyTheDraggedCharactersAndSavesTheColours) {
    // Deleting across lines joins what is left of the first and last line. The joined line takes
    // the first line's colour if any of its text remains, else the last line's: from {1, 4} to {3,
    // 7} the rest is "Tx: The device..." in blue, from {1, 0} to {3, 7} it is "The device..." in
    // red.
    const struct {
        const char* name;
        TracePos from, to;
        const char* text;
        std::vector<Shown> after;
    } cases[] = {
        {"part of one line", {1, 4}, {1, 12}, "10 7B 05",
         {{"--Scan through Primary Address--", kBlack},
          {"Tx:  80 16", kBlue},
          {"Rx: E5", kGreen},
          {"Error: The device have never replied!", kRed},
          {"Another REQ_UD2 required!", kNavy}}},
        {"across lines, dragged upwards", {3, 7}, {1, 4}, "10 7B 05 80 16\nRx: E5\nError: ",
         {{"--Scan through Primary Address--", kBlack},
          {"Tx: The device have never replied!", kBlue},
          {"Another REQ_UD2 required!", kNavy}}},
        {"from a line's start", {1, 0}, {3, 7}, "Tx: 10 7B 05 80 16\nRx: E5\nError: ",
         {{"--Scan through Primary Address--", kBlack},
          {"The device have never replied!", kRed},
          {"Another REQ_UD2 required!", kNavy}}},
        {"to a line's end", {1, 4}, {2, 6}, "10 7B 05 80 16\nRx: E5",
         {{"--Scan through Primary Address--", kBlack},
          {"Tx: ", kBlue},
          {"Error: The device have never replied!", kRed},
          {"Another REQ_UD2 required!", kNavy}}},
        {"whole lines with their breaks", {1, 0}, {3, 0}, "Tx: 10 7B 05 80 16\nRx: E5\n",
         {{"--Scan through Primary Address--", kBlack},
          {"Error: The device have never replied!", kRed},
          {"Another REQ_UD2 required!", kNavy}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fillReadTrace();
        drag(c.from, c.to);
        // Start and end are in text order whatever way the mouse went: the drag from {3, 7} up to
        // {1, 4} starts at {1, 4}.
        EXPECT_EQ(pane.selectionStart(), std::min(c.from, c.to));
        EXPECT_EQ(pane.selectionEnd(), std::max(c.from, c.to));
        EXPECT_EQ(pane.selectedText(), c.text);
        EXPECT_EQ(copied(), c.text);

        pane.deleteSelected();
        EXPECT_FALSE(pane.hasSelection());
        EXPECT_EQ(LinesOf(pane), c.after);

        // Saving after the deletion shows that joined lines carry their colour into the file as
        // well. Each case overwrites the file of the one before.
        const QString path = tempFile("Memo_Trace.rtf");
        QString error;
        ASSERT_TRUE(pane.saveRtf(path, &error)) << error.toStdString();
        TracePane reopened;
        ASSERT_TRUE(reopened.loadRtf(path, &error)) << error.toStdString();
        EXPECT_EQ(LinesOf(reopened), c.after);
    }
}

TEST_F(TraceSelectionTest, ShiftClickExtendsAndDoubleClickSelectsAWord) {
    fillReadTrace();
    click({1, 4});
    click({2, 6}, Qt::ShiftModifier);
    EXPECT_EQ(pane.selectedText(), "10 7B 05 80 16\nRx: E5");
    // From the anchor {1, 4} this gives columns 4 to 7, "10 ". Had the anchor moved to {2, 6}, the
    // selection would run from "7B" to the end of the next line.
    click({1, 7}, Qt::ShiftModifier);
    EXPECT_EQ(pane.selectedText(), "10 ") << "the place first clicked stays the anchor";

    // An underscore belongs to a word, so "REQ_UD2" is taken whole, while the colon and the space
    // after "Error" are each selected alone. Place {3, 14} lies in front of the "i" in "device",
    // which shows that the word grows both ways.
    const struct {
        TracePos at;  // the mouse sits just right of this place, on the next character
        const char* word;
    } words[] = {
        {{1, 8}, "7B"}, {{3, 14}, "device"}, {{3, 5}, ":"}, {{4, 8}, "REQ_UD2"}, {{3, 6}, " "},
    };
    for (const auto& w : words) {
        // The place itself is the border between two characters; one pixel to the right puts the
        // mouse on the character that follows.
        doubleClick(pane.pointAt(w.at) + QPoint(1, 0));
        EXPECT_EQ(pane.selectedText(), w.word);
        EXPECT_EQ(copied(), w.word);
    }
}

TEST_F(TraceSelectionTest, SelectAllTakesEverythingAndDeletingItEmptiesThePane) {
    fillReadTrace();
    QTest::keyClick(&pane, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(pane.selectedText(), pane.text());
    EXPECT_EQ(copied(), pane.text());
    pane.deleteSelected();
    EXPECT_EQ(pane.lineCount(), 0);

    pane.appendLine("Rx: E5", TraceColor::Green);
    EXPECT_EQ(LinesOf(pane), (std::vector<Shown>{{"Rx: E5", kGreen}}));
}

// The highlight lies over the selected characters only: one line from column 4 to 12,
// then three lines with the middle one whole.
TEST_F(TraceSelectionTest, TheSelectionIsPaintedOverItsCharacters) {
    fillReadTrace();
    pane.syncView();
    const QColor highlight = pane.palette().color(QPalette::Highlight);
    const int h = pane.fontMetrics().lineSpacing();
    // Grabs the viewport and finds the leftmost and rightmost highlight pixel of each of the five
    // lines. A line without highlight keeps its starting pair, so a second value of -1 means that
    // nothing is painted there.
    const auto highlighted = [&] {
        const QImage image = pane.viewport()->grab().toImage();
        std::vector<std::pair<int, int>> spans(5, {INT_MAX, -1});  // per line: x from..to
        for (int y = 0; y < std::min(image.height(), 5 * h); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                // Glyph pixels drawn over the highlight have other colours and are skipped, which
                // does no harm because only the outer edges of the span count.
                if (image.pixelColor(x, y) != highlight) continue;
                auto& [from, to] = spans[static_cast<std::size_t>(y / h)];
                from = std::min(from, x);
                to = std::max(to, x);
            }
        }
        return spans;
    };

    pane.select({1, 4}, {1, 12});
    auto spans = highlighted();
    for (int line : {0, 2, 3, 4}) EXPECT_EQ(spans[line].second, -1) << line;
    EXPECT_NEAR(spans[1].first, pane.pointAt({1, 4}).x(), 1);
    // The span holds the last painted pixel, while pointAt gives the border after it, hence the +
    // 1.
    EXPECT_NEAR(spans[1].second + 1, pane.pointAt({1, 12}).x(), 1);

    pane.select({1, 4}, {3, 7});
    spans = highlighted();
    for (int line : {0, 4}) EXPECT_EQ(spans[line].second, -1) << line;
    EXPECT_NEAR(spans[1].first, pane.pointAt({1, 4}).x(), 1);
    // Column 18 is the length of "Tx: 10 7B 05 80 16". The check is one-sided, so the highlight
    // may run on past the text.
    EXPECT_GE(spans[1].second, pane.pointAt({1, 18}).x() - 1) << "to the end of the line";
    EXPECT_LE(spans[2].first, pane.pointAt({2, 0}).x());
    EXPECT_GE(spans[2].second, pane.pointAt({2, 6}).x() - 1);
    EXPECT_LE(spans[3].first, pane.pointAt({3, 0}).x());
    EXPECT_NEAR(spans[3].second + 1, pane.pointAt({3, 7}).x(), 1);
}

// Points map to the places the font puts the characters, for plain and other text, when
// the view is scrolled sideways too.
TEST_F(TraceSelectionTest, HitTestingFollowsTheFontAndTheScrolling) {
    pane.clearAll();
    const QString ascii =
        "Rx: 68 AV To Wa " + QString("1B 2C 3D 4E 5F 60 7A 8B 9C AD BE CF ").repeated(4);
    const QString other = QString::fromUtf8("Température 25 °C — Größe µ");
    pane.appendLine(ascii, TraceColor::Green);
    pane.appendLine(other, TraceColor::Black);
    pane.syncView();
    // A scroll bar clamps its value to its maximum, so with less room the setValue(60) calls below
    // would not really scroll by 60.
    ASSERT_GT(pane.horizontalScrollBar()->maximum(), 60);

    // Qt's own text layout serves as the independent measure. It starts at x = 0, so the pane's
    // left margin is taken off before comparing.
    QTextLayout layout(ascii, pane.font());
    layout.beginLayout();
    const QTextLine laid = layout.createLine();
    layout.endLayout();
    const int margin = pane.pointAt({0, 0}).x();
    for (int k = 0; k <= ascii.size(); k += 7) {
        EXPECT_NEAR(pane.pointAt({0, k}).x() - margin, laid.cursorToX(k), 1) << k;
    }

    for (int scroll : {0, 60}) {
        pane.horizontalScrollBar()->setValue(scroll);
        for (int line = 0; line < 2; ++line) {
            const QString& text = line == 0 ? ascii : other;
            for (int k = 0; k <= text.size(); ++k) {
                const QPoint p = pane.pointAt({line, k});
                // Places scrolled out of the viewport or beyond its right edge are left out, as no
                // mouse could point at them.
                if (p.x() < 0 || p.x() >= pane.viewport()->width()) continue;
                EXPECT_EQ(pane.posAt(p), (TracePos{line, k})) << "scroll " << scroll;
            }
        }
    }
    pane.horizontalScrollBar()->setValue(60);
    // Columns count QChars and not UTF-8 bytes: "Température " takes 12, so "25 °C" lies from 12
    // to 17. The view is still scrolled by 60 here.
    press(pane.pointAt({1, 12}));
    moveTo(pane.pointAt({1, 17}));
    release(pane.pointAt({1, 17}));
    EXPECT_EQ(pane.selectedText(), QString::fromUtf8("25 °C"));
}

TEST_F(TraceSelectionTest, DraggingBelowTheViewScrollsAndGoesOnSelecting) {
    pane.clearAll();
    for (int i = 0; i < 300; ++i) pane.appendLine(QString("Rx: line %1").arg(i), TraceColor::Green);
    pane.syncView();
    QScrollBar* bar = pane.verticalScrollBar();
    bar->setValue(0);
    const int visible = pane.viewport()->height() / pane.fontMetrics().lineSpacing();

    press(pane.pointAt({0, 4}));
    // Each move below the viewport scrolls by one line, so 20 moves bring the bar to 20.
    for (int i = 0; i < 20; ++i) moveTo(QPoint(30, pane.viewport()->height() + 10));
    release(QPoint(30, pane.viewport()->height() + 10));
    EXPECT_EQ(bar->value(), 20);
    EXPECT_EQ(pane.selectionStart(), (TracePos{0, 4}));
    EXPECT_GE(pane.selectionEnd().line, visible + 18);
    EXPECT_TRUE(pane.selectedText().startsWith("line 0\nRx: line 1\n"));
}

}  // namespace
}  // namespace ms
