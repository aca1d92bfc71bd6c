// The trace pane inside the main window: the bus's lines, the popup "PopupMenu1" and
// the buttons "Save Log" and "Clear Log".
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "AppState.h"
#include "app/AppPaths.h"
#include "app/FormMain.h"
#include "app/Prompter.h"
#include "trace/TraceFeature.h"
#include "trace/TracePane.h"
#include "MainWindowTest.h"

namespace ms {
namespace {

// Drives the trace pane through the main window: text goes in over the window's bus, captions of
// buttons and popup entries start the actions, and results are read back from the pane, the
// clipboard, the saved file or the prompter. SetUp opens the window before it fetches the pane,
// because the pane is reached through a feature of that window. The save tests first set the
// project directory and name in the shared state, since the path of the trace file follows from
// both.
class TraceFeatureTest : public mstest::MainWindowTest {
protected:
    void SetUp() override {
        openWindow();
        pane = window->feature<TraceFeature>()->pane();
        ASSERT_NE(pane, nullptr);
    }

    // Makes the folder as well as naming the project, because saving into a project folder that is
    // not there fails. For "Plant" the state points at projects/Plant below the temporary
    // directory.
    void openProject(const QString& name) {
        state.projectDir = dir.filePath("projects").toStdString();
        state.projectName = name.toStdString();
        ASSERT_TRUE(QDir().mkpath(dir.filePath("projects/" + name)));
    }
    QString traceFile(const QString& name) const {
        return dir.filePath("projects/" + name + "/Memo_Trace.rtf");
    }
    void click(const char* caption) { window->button(caption)->click(); }
    void trigger(const char* caption) { window->action(caption)->trigger(); }

    TracePane* pane = nullptr;
};

TEST_F(TraceFeatureTest, PaneSitsInTheWindowWithItsPopup) {
    EXPECT_EQ(pane->objectName(), "Memo1");
    EXPECT_EQ(pane->parentWidget(), window->traceHolder());
    QStringList captions;
    // A separator is written as "-" so that its place between the entries is compared too.
    for (QAction* a : window->tracePopup()->actions()) captions << (a->isSeparator() ? "-" : a->text());
    EXPECT_EQ(captions, (QStringList{"Copy", "Delete", "-", "Select All", "Clear All"}));
}

TEST_F(TraceFeatureTest, SaveLogWritesTheProjectTraceFileAgainAndAgain) {
    openProject("Plant");
    window->bus().trace("Tx: 10 7B 05 80 16", TraceColor::Blue);
    window->bus().trace("Rx: E5", TraceColor::Green);
    click("Save Log");

    TracePane reopened;
    QString error;
    ASSERT_TRUE(reopened.loadRtf(traceFile("Plant"), &error)) << error.toStdString();
    ASSERT_EQ(reopened.lineCount(), pane->lineCount());
    // The pane starts with lines of its own, so the two traced lines are found by counting back
    // from the last one.
    const int last = reopened.lineCount() - 1;
    EXPECT_EQ(reopened.lineText(last - 1), "Tx: 10 7B 05 80 16");
    EXPECT_EQ(reopened.lineColor(last - 1), QColor(0, 0, 255));
    EXPECT_EQ(reopened.lineText(last), "Rx: E5");
    EXPECT_EQ(reopened.lineColor(last), QColor(0, 128, 0));

    click("Clear Log");
    EXPECT_EQ(pane->lineCount(), 0);
    window->bus().trace("Error: The device have never replied!", TraceColor::Red);
    EXPECT_EQ(pane->lineText(0), "Error: The device have never replied!");
    click("Save Log");
    // The same path and the same pane are used again: a count of 1 shows that saving replaced the
    // longer file and loading replaced the lines read before.
    ASSERT_TRUE(reopened.loadRtf(traceFile("Plant"), &error));
    EXPECT_EQ(reopened.lineCount(), 1);
    EXPECT_EQ(reopened.lineColor(0), QColor(255, 0, 0));
    EXPECT_TRUE(prompter->texts().isEmpty()) << "saving shows no message";
}

TEST_F(TraceFeatureTest, SaveLogFailureIsShownAsAnError) {
    const struct {
        const char* dir;
        const char* name;
        const char* says;
    } cases[] = {
        {"", "", "Cannot create file \"Memo_Trace.rtf\""},       // no project directory at all
        {"projects", "Missing", "Cannot create file \""},  // project folder not there
    };
    for (const auto& c : cases) {
        // An empty entry must give an empty string, since dir.filePath("") would name the
        // temporary directory itself.
        state.projectDir = *c.dir ? dir.filePath(c.dir).toStdString() : std::string();
        state.projectName = c.name;
        prompter->clear();
        click("Save Log");
        ASSERT_EQ(prompter->questions().size(), 1u) << c.name;
        EXPECT_EQ(prompter->questions()[0].kind, MessageKind::Error);
        EXPECT_TRUE(prompter->questions()[0].text.startsWith(c.says))
            << prompter->questions()[0].text.toStdString();
    }
}

TEST_F(TraceFeatureTest, PopupEntriesActOnTheSelection) {
    window->bus().trace("Tx: 10 40 FF 3F 16", TraceColor::Blue);
    window->bus().trace("Rx: E5", TraceColor::Green);
    const int lines = pane->lineCount();

    QApplication::clipboard()->setText("untouched");
    trigger("Copy");
    trigger("Delete");
    EXPECT_EQ(QApplication::clipboard()->text(), "untouched");
    EXPECT_EQ(pane->lineCount(), lines);

    // Column 4 lies just after "Tx: " and column 6 at the end of "Rx: E5", so the selection
    // crosses one line break, which is copied as "\n".
    pane->select({lines - 2, 4}, {lines - 1, 6});
    trigger("Copy");
    EXPECT_EQ(QApplication::clipboard()->text(), "10 40 FF 3F 16\nRx: E5");

    // A plain click in the pane drops the selection: "Delete" then removes nothing.
    QTest::mouseClick(pane->viewport(), Qt::LeftButton, {}, pane->pointAt({lines - 1, 2}));
    EXPECT_FALSE(pane->hasSelection());
    trigger("Delete");
    EXPECT_EQ(pane->lineCount(), lines);
    EXPECT_EQ(pane->lineText(lines - 1), "Rx: E5");

    pane->select({lines - 2, 4}, {lines - 1, 6});
    trigger("Delete");
    // Deleting across the break joins the two lines: one line fewer, and the "Tx: " that is left
    // keeps its blue.
    EXPECT_EQ(pane->lineCount(), lines - 1);
    EXPECT_EQ(pane->lineText(lines - 2), "Tx: ");
    EXPECT_EQ(pane->lineColor(lines - 2), QColor(0, 0, 255));

    window->bus().trace("Rx: E5", TraceColor::Green);
    trigger("Select All");
    trigger("Copy");
    EXPECT_EQ(QApplication::clipboard()->text(), pane->text());
    trigger("Clear All");
    EXPECT_EQ(pane->lineCount(), 0);
}

}  // namespace
}  // namespace ms
