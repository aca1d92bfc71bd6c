// The trace pane with its older lines in a temporary file: a pane that keeps next to
// nothing in memory must show, copy, delete, save and load exactly what a pane holding
// every line in memory does; the file is the owner's only and goes with the lines; a
// file that cannot be written keeps the lines in memory.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QScrollBar>

#include "TracePaneFixture.h"

namespace ms {
namespace {

QByteArray Contents(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Whether any pixel of the pane's viewport has about this colour.
bool Shows(TracePane& pane, const QColor& colour) {
    pane.syncView();
    const QImage image = pane.viewport()->grab().toImage();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) < 40 && std::abs(c.green() - colour.green()) < 40 &&
                std::abs(c.blue() - colour.blue()) < 40 && c != Qt::white)
                return true;
        }
    return false;
}

class TraceSpillTest : public TracePaneTest {
protected:
    void SetUp() override {
        TracePaneTest::SetUp();
        pane.setMemoryBudget(0, dir.path());  // every whole block of lines to the file
        for (TracePane* p : {&pane, &memory}) p->clearAll();
    }
    // The same lines into both panes: blue frames first, green ones after, with text
    // beyond Latin-1, Latin-1, empty lines and the characters the file format escapes.
    void fill(int count) {
        for (int i = 0; i < count; ++i) {
            QString text = QString("Rx: %1 68 F7 F7 68 08").arg(i);
            if (i % 7 == 3) text += QString::fromUtf8(" \u03A9 \xF0\x9F\x98\x80 caf\u00E9");
            if (i % 11 == 5) text += "\t{\\par}";
            if (i % 13 == 0) text.clear();
            for (TracePane* p : {&pane, &memory})
                p->appendLine(text, i < count / 2 ? TraceColor::Blue : TraceColor::Green);
        }
    }

    TracePane memory;  // the default budget: everything in memory
};

TEST_F(TraceSpillTest, LinesInTheFileReadCopyDeleteSaveAndLoadAsInMemory) {
    fill(1000);
    ASSERT_FALSE(pane.spillFileName().isEmpty());
    ASSERT_TRUE(memory.spillFileName().isEmpty());
    EXPECT_EQ(LinesOf(pane), LinesOf(memory));
    EXPECT_EQ(pane.text(), memory.text());

    // A selection from a line in the file to one in memory, copied.
    for (TracePane* p : {&pane, &memory}) p->select({10, 3}, {990, 5});
    EXPECT_EQ(pane.selectedText(), memory.selectedText());
    QApplication::clipboard()->setText("untouched");
    pane.copy();
    EXPECT_EQ(QApplication::clipboard()->text(), memory.selectedText());

    // Saved, the same bytes; loaded into a spilling pane, the same lines.
    ASSERT_TRUE(pane.saveRtf(tempFile("spilled.rtf"), nullptr));
    ASSERT_TRUE(memory.saveRtf(tempFile("memory.rtf"), nullptr));
    EXPECT_EQ(Contents(tempFile("spilled.rtf")), Contents(tempFile("memory.rtf")));
    TracePane loaded;
    loaded.setMemoryBudget(0, dir.path());
    ASSERT_TRUE(loaded.loadRtf(tempFile("spilled.rtf"), nullptr));
    EXPECT_FALSE(loaded.spillFileName().isEmpty());
    EXPECT_EQ(LinesOf(loaded), LinesOf(memory));

    // Deleted: within the file, and from the file into memory.
    for (const auto& [from, to] : {std::pair<TracePos, TracePos>{{20, 2}, {40, 6}},
                                   std::pair<TracePos, TracePos>{{5, 0}, {970, 4}}}) {
        for (TracePane* p : {&pane, &memory}) {
            p->select(from, to);
            p->deleteSelected();
        }
        EXPECT_EQ(LinesOf(pane), LinesOf(memory));
    }
    ASSERT_TRUE(pane.saveRtf(tempFile("spilled.rtf"), nullptr));
    ASSERT_TRUE(memory.saveRtf(tempFile("memory.rtf"), nullptr));
    EXPECT_EQ(Contents(tempFile("spilled.rtf")), Contents(tempFile("memory.rtf")));
}

TEST_F(TraceSpillTest, LinesInTheFileArePaintedWhenScrolledTo) {
    fill(1000);
    QScrollBar* bar = pane.verticalScrollBar();
    pane.syncView();
    bar->setValue(0);  // the first, blue, lines: in the file
    EXPECT_TRUE(Shows(pane, kBlue));
    EXPECT_FALSE(Shows(pane, kGreen));
    bar->setValue(bar->maximum());
    EXPECT_TRUE(Shows(pane, kGreen));
    EXPECT_FALSE(Shows(pane, kBlue));
}

TEST_F(TraceSpillTest, TheFileIsTheOwnersOnlyAndGoesWithTheLines) {
    TracePane inTemp;
    inTemp.setMemoryBudget(0);  // the system's temporary folder
    for (int i = 0; i < 200; ++i) inTemp.appendLine(QString("Tx: %1").arg(i), TraceColor::Blue);
    const QString file = inTemp.spillFileName();
    ASSERT_FALSE(file.isEmpty());
    EXPECT_EQ(QFileInfo(file).absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    inTemp.clearAll();
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_TRUE(inTemp.spillFileName().isEmpty());

    // Loading a trace and closing the pane take the file away too.
    fill(200);
    const QString before = pane.spillFileName();
    ASSERT_TRUE(memory.saveRtf(tempFile("Memo_Trace.rtf"), nullptr));
    ASSERT_TRUE(pane.loadRtf(tempFile("Memo_Trace.rtf"), nullptr));
    EXPECT_FALSE(QFileInfo::exists(before));
    QString closed;
    {
        TracePane closing;
        closing.setMemoryBudget(0, dir.path());
        ASSERT_TRUE(closing.loadRtf(tempFile("Memo_Trace.rtf"), nullptr));
        closed = closing.spillFileName();
        ASSERT_TRUE(QFileInfo::exists(closed));
    }
    EXPECT_FALSE(QFileInfo::exists(closed));
}

// A file that cannot be made, and one whose disk fills up (a limit on the size of the
// files this process writes): the lines stay in memory, every one readable and saved.
TEST_F(TraceSpillTest, AFileThatCannotBeWrittenKeepsTheLinesInMemory) {
    pane.setMemoryBudget(0, dir.filePath("no such folder"));
    fill(300);
    EXPECT_TRUE(pane.spillFileName().isEmpty());
    EXPECT_EQ(LinesOf(pane), LinesOf(memory));

    pane.setMemoryBudget(0, dir.path());
    for (TracePane* p : {&pane, &memory}) p->clearAll();
    fill(200);
    ASSERT_FALSE(pane.spillFileName().isEmpty());
    const qint64 before = QFileInfo(pane.spillFileName()).size();
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
    const rlimit full{static_cast<rlim_t>(before + 100), limit.rlim_max};
    const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &full), 0);
    fill(800);
    setrlimit(RLIMIT_FSIZE, &limit);
    signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(QFileInfo(pane.spillFileName()).size(), before) << "a half block is taken back";
    EXPECT_EQ(LinesOf(pane), LinesOf(memory));
    ASSERT_TRUE(pane.saveRtf(tempFile("spilled.rtf"), nullptr));
    ASSERT_TRUE(memory.saveRtf(tempFile("memory.rtf"), nullptr));
    EXPECT_EQ(Contents(tempFile("spilled.rtf")), Contents(tempFile("memory.rtf")));
}

}  // namespace
}  // namespace ms
