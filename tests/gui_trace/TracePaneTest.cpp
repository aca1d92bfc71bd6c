// The trace pane on its own: start text, coloured lines, clearing, the trace file round
// trip and broken files. Selecting characters with the mouse: TraceSelectionTest.cpp.
#include <QFile>
#include <QImage>
#include <QScrollBar>

#include "TracePaneFixture.h"

namespace ms {
namespace {

// Checks the pane without the main window: lines go in through appendLine, and LinesOf turns the
// content into text and colour pairs to compare. Tests that need a known trace call fillReadTrace,
// which clears the start text and leaves five lines. The file tests write to the fixture's
// temporary directory and read back into a pane, so saving and loading are checked against each
// other.
TEST_F(TracePaneTest, StartsWithItsStartTextAndClearsToNothing) {
    EXPECT_EQ(pane.objectName(), "Memo1");
    EXPECT_EQ(LinesOf(pane), (std::vector<Shown>{{"Communication Trace", kBlack}, {"", kBlack}}));

    pane.clearAll();
    EXPECT_EQ(pane.lineCount(), 0);
    pane.appendLine("Tx: 10 40 FF 3F 16", TraceColor::Blue);
    EXPECT_EQ(LinesOf(pane), (std::vector<Shown>{{"Tx: 10 40 FF 3F 16", kBlue}}));
}

TEST_F(TracePaneTest, EveryLineKeepsItsColourAndBreaksMakeLines) {
    fillReadTrace();
    // "\r\n" counts as one break just as "\n" does, so this one call adds three lines, each with
    // the given colour and without a stray "\r".
    pane.appendLine("first\r\nsecond\nthird", QColor(12, 34, 56));
    const std::vector<Shown> expected = {
        {"--Scan through Primary Address--", kBlack},
        {"Tx: 10 7B 05 80 16", kBlue},
        {"Rx: E5", kGreen},
        {"Error: The device have never replied!", kRed},
        {"Another REQ_UD2 required!", kNavy},
        {"first", QColor(12, 34, 56)},
        {"second", QColor(12, 34, 56)},
        {"third", QColor(12, 34, 56)},
    };
    EXPECT_EQ(LinesOf(pane), expected);
}

TEST_F(TracePaneTest, PaintsTheVisibleLinesInTheirColours) {
    pane.clearAll();
    pane.appendLine("Tx: 10 7B 05 80 16 10 7B 05 80 16", TraceColor::Blue);
    pane.appendLine("Rx: E5 E5 E5 E5 E5 E5 E5 E5 E5 E5", TraceColor::Green);
    pane.syncView();
    const QImage image = pane.viewport()->grab().toImage();
    bool blue = false, green = false;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The limits are looser than the pure colours (0, 0, 255) and (0, 128, 0), because
            // smoothed glyph edges blend with the background. One matching pixel is enough.
            blue = blue || (c.blue() > 200 && c.red() < 80 && c.green() < 80);
            green = green || (c.green() > 90 && c.red() < 60 && c.blue() < 60);
        }
    }
    EXPECT_TRUE(blue);
    EXPECT_TRUE(green);
}

TEST_F(TracePaneTest, NewLinesScrollIntoViewUnlessTheUserScrolledAway) {
    for (int i = 0; i < 500; ++i) pane.appendLine(QString("Rx: line %1").arg(i), TraceColor::Green);
    pane.syncView();
    QScrollBar* bar = pane.verticalScrollBar();
    // Without anything to scroll, value and maximum would both be 0 and the next check would prove
    // nothing.
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());

    // Whether the view follows new lines depends on its place before the append: at 10 it stays
    // put, and once back at the maximum it follows again.
    bar->setValue(10);  // reading older lines
    pane.appendLine("Tx: 10 7B 05 80 16", TraceColor::Blue);
    pane.syncView();
    EXPECT_EQ(bar->value(), 10);

    bar->setValue(bar->maximum());
    pane.appendLine("Tx: 10 7B 05 80 16", TraceColor::Blue);
    pane.syncView();
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST_F(TracePaneTest, SavedTraceLoadsBackWithEveryColourAndSavingAgainReplacesIt) {
    fillReadTrace();
    const QString path = tempFile("Memo_Trace.rtf");
    QString error;
    ASSERT_TRUE(pane.saveRtf(path, &error)) << error.toStdString();
    const std::vector<Shown> saved = LinesOf(pane);

    TracePane other;
    ASSERT_TRUE(other.loadRtf(path, &error)) << error.toStdString();
    EXPECT_EQ(LinesOf(other), saved);

    // The second trace is shorter, one line after five, so anything left over from the first file
    // or from the first load would show up.
    pane.clearAll();
    pane.appendLine("Rx: E5", TraceColor::Green);
    ASSERT_TRUE(pane.saveRtf(path, &error));
    ASSERT_TRUE(other.loadRtf(path, &error));
    EXPECT_EQ(LinesOf(other), (std::vector<Shown>{{"Rx: E5", kGreen}}));
}

TEST_F(TracePaneTest, BrokenOrMissingFilesLoadNothingAndSaySo) {
    fillReadTrace();
    const QString good = tempFile("good.rtf");
    ASSERT_TRUE(pane.saveRtf(good, nullptr));
    QFile in(good);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray whole = in.readAll();

    // Half of a good file passes the opening check and fails later, while the garbage fails at its
    // first byte. The garbage starts with a zero byte, so its length of 11 is passed explicitly;
    // otherwise the array would end up empty and the file would not be written.
    const struct {
        const char* name;
        QByteArray content;  // empty name content: the file is not there
        const char* reason;
    } cases[] = {
        {"truncated.rtf", whole.left(whole.size() / 2), "truncated"},
        {"garbage.rtf", QByteArray("\x00\x13\x37garbage\xff", 11), "does not begin"},
        {"missing.rtf", QByteArray(), "No such file"},
    };
    for (const auto& c : cases) {
        const QString path = tempFile(c.name);
        if (!c.content.isEmpty()) {
            QFile out(path);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(c.content);
        }
        const std::vector<Shown> before = LinesOf(pane);
        QString error;
        EXPECT_FALSE(pane.loadRtf(path, &error)) << c.name;
        EXPECT_TRUE(error.contains(path)) << error.toStdString();
        EXPECT_TRUE(error.contains(c.reason)) << error.toStdString();

        // A failed load keeps the old lines and appends the error text as one red line, the same
        // text that the caller gets through the pointer.
        std::vector<Shown> after = before;
        after.push_back({error, kRed});
        EXPECT_EQ(LinesOf(pane), after) << "the trace stays as it was, with a red note";
        const int last = pane.lineCount() - 1;  // the red line goes, with its line break
        pane.select({last - 1, static_cast<int>(pane.lineText(last - 1).size())},
                    {last, static_cast<int>(pane.lineText(last).size())});
        pane.deleteSelected();
    }
}

TEST_F(TracePaneTest, SavingToAnUnwritablePlaceReportsIt) {
    QString error;
    // The parent folder is not there, and saving does not create it.
    EXPECT_FALSE(pane.saveRtf(tempFile("no such folder/Memo_Trace.rtf"), &error));
    EXPECT_TRUE(error.startsWith("Cannot create file \"")) << error.toStdString();
}

}  // namespace
}  // namespace ms
