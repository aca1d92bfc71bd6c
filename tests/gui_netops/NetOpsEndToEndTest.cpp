// The scan and read entries of the real window, over the simulator program's
// pseudo-terminal in real time: grids, labels, menus and the coloured trace.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <string>

#include "AppState.h"
#include "app/AppPaths.h"
#include "app/FormMain.h"
#include "app/AnimateDialog.h"
#include "app/Prompter.h"
#include "dialogs/FormTCP.h"
#include "link/LinkFeature.h"
#include "lists/SlaveListsView.h"
#include "netops/NetOpsFeature.h"
#include "trace/TraceFeature.h"
#include "trace/TracePane.h"
#include "MainWindowTest.h"
#include "SimProcess.h"

namespace {

// Two meters at the power-up setting of the hardware (2400 bps EVEN).
constexpr const char* kBusText = R"([slave]
name = heat
primary = 3
id = 12345678
baud = 2400
parity = even
telegram = 04 06 39 30 00 00

[slave]
name = water
primary = 4
id = 22222222
baud = 2400
parity = even
telegram = 04 13 10 27 00 00
)";

// The trace tells its lines apart by colour: headings and finish lines are black, sent telegrams
// blue and received ones green. A line matches only when both its text and its colour agree.
const QColor kBlack(0, 0, 0), kBlue(0, 0, 255), kGreen(0, 128, 0);
using Line = mstest::TraceLine;
using mstest::SimProcess;

// The helpers work on the window the base fixture holds, so a test calls openProgramWindow()
// before any of them.
class NetOpsEndToEnd : public mstest::EndToEndTest {
protected:
    // Goes through the real connection dialog. The port is typed as edit text rather than picked,
    // so the path of the pseudo-terminal need not be among the listed ports. The action is enabled
    // by hand first, because a disabled QAction ignores trigger().
    void connectTo(const QString& port, const QString& answerWindow = "Long (2 s)") {
        window->action("Connection")->setEnabled(true);
        connectThroughDialog([&](ms::TFormTCP& dialog) {
            dialog.findChild<QComboBox*>("ComList")->setEditText(port);
            dialog.findChild<QComboBox*>("AnswerWindow")->setCurrentText(answerWindow);
            dialog.setOrderCell(1, 1, false);
            dialog.setOrderCell(3, 4, true);  // 2400 bps EVEN, the current combination
        });
    }

    // Serves as a mark: taken before an action is triggered and handed to traceLines() afterwards,
    // it leaves out the lines of earlier operations.
    int lineCount() { return window->feature<ms::TraceFeature>()->pane()->lineCount(); }

    // A cell without an item gives a null pointer. Returning an empty string instead makes the
    // comparison fail with a readable message, where a dereference would end the whole test
    // program.
    QString cell(int row, int column) {
        QTableWidgetItem* item = window->feature<ms::SlaveListsView>()->slaveGrid()->item(row, column);
        return item ? item->text() : QString();
    }
};

TEST_F(NetOpsEndToEnd, SecondaryScanThenReadsByPrimaryAndSecondaryAddress) {
    const QString port = dir.path() + "/ports/bus";
    SimProcess sim(dir.path(), kBusText, {"--pty-link", port});
    ASSERT_TRUE(sim.started());
    // A started process does not yet mean that the port link exists, so wait up to 5 s for it. The
    // wait ends as soon as the path appears.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(port); }, 5000));
    openProgramWindow();
    ASSERT_NE(window->feature<ms::NetOpsFeature>(), nullptr);
    ASSERT_NE(window->feature<ms::SlaveListsView>(), nullptr);
    connectTo(port);
    ASSERT_TRUE(state.connected);
    // Drops what the prompter gathered while connecting, so the check after the scan sees the
    // scan's own messages only.
    prompter->clear();

    // Scan by secondary address: one pass, probes 0..9 at the first digit.
    int from = lineCount();
    QAction* scan = window->action("Scan by Secondary Address");
    ASSERT_TRUE(scan->isEnabled());
    // trigger() returns when the scan is over, which is why the results can be checked straight
    // away without a wait.
    scan->trigger();
    EXPECT_TRUE(prompter->texts().isEmpty()) << prompter->texts().join("|").toStdString();
    // An ASSERT, since the checks below rely on both rows being there.
    ASSERT_EQ(state.SlaveList.size(), 2u);
    QTableWidget* grid = window->feature<ms::SlaveListsView>()->slaveGrid();
    EXPECT_EQ(cell(0, 0), "3");
    EXPECT_EQ(cell(0, 1), "12345678");
    EXPECT_EQ(cell(1, 1), "22222222");
    EXPECT_EQ(window->label(ms::Label::slavefound)->text(), "2");
    EXPECT_TRUE(window->action("Read Slave by Primary Address")->isEnabled());
    EXPECT_TRUE(window->action("Export Configuration Document")->isEnabled());
    auto lines = traceLines(from);
    ASSERT_GE(lines.size(), 8u);
    EXPECT_EQ(lines[0], Line("--Scan through Secondary Address--", kBlack));
    // The check byte is the low byte of the sum over control field and address: 40 + FF = 13F,
    // giving 3F.
    EXPECT_EQ(lines[1], Line("Tx: 10 40 FF 3F 16", kBlue));
    // F is the wildcard digit, and the number travels lowest byte first, so 0FFFFFFF is sent as FF
    // FF FF 0F. The sum from 73 to the last FF is 8CA, hence CA. Neither meter's number begins
    // with 0, so the next line is already another request.
    EXPECT_EQ(lines[2], Line("Tx: 68 0B 0B 68 73 FD 52 FF FF FF 0F FF FF FF FF CA 16  (0FFFFFFF)", kBlue));
    // 12345678 matches 1FFFFFFF. The scan goes from this selection directly to the data request,
    // with no trace line for the acknowledgement between them; the read by secondary address
    // further down does show its E5.
    EXPECT_EQ(lines[3], Line("Tx: 68 0B 0B 68 73 FD 52 FF FF FF 1F FF FF FF FF DA 16  (1FFFFFFF)", kBlue));
    EXPECT_EQ(lines[4], Line("Tx: 10 7B FD 78 16", kBlue));
    EXPECT_TRUE(lines[5].first.startsWith("Rx: 68 ")) << lines[5].first.toStdString();
    EXPECT_EQ(lines[5].second, kGreen);
    EXPECT_EQ(lines.back(), Line("--Scan through Secondary Address Finished ! !--", kBlack));

    // Read the first row by primary address.
    grid->setCurrentCell(0, 0);
    // The selected row counts from 1 while the grid counts from 0, so grid row 0 is 1 here.
    ASSERT_EQ(state.SelectedSlaveRow, 1);
    from = lineCount();
    window->action("Read Slave by Primary Address")->trigger();
    lines = traceLines(from);
    // The exact count also rules out repeated requests: heading, request, answer and finish line.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], Line("--Scan slave Primary Address 3--", kBlack));
    EXPECT_EQ(lines[1], Line("Tx: 10 5B 03 5E 16", kBlue));
    EXPECT_EQ(lines[2].second, kGreen);
    EXPECT_EQ(lines[3], Line("--Scan slave Primary Address 3: Finished--", kBlack));

    // And the second by secondary address.
    grid->setCurrentCell(1, 0);
    from = lineCount();
    window->action("Read Slave by Secondary Address")->trigger();
    lines = traceLines(from);
    // Unlike the read by primary address, this one ends with the answer and writes no finish line.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], Line("--Scan slave Secondary Address 22222222--", kBlack));
    EXPECT_EQ(lines[1], Line("Tx: 68 0B 0B 68 73 FD 52 22 22 22 22 FF FF FF FF 46 16  (22222222)", kBlue));
    EXPECT_EQ(lines[2], Line("Rx: E5", kGreen));
    EXPECT_EQ(lines[3], Line("Tx: 10 7B FD 78 16", kBlue));
    EXPECT_EQ(lines[4].second, kGreen);
    EXPECT_EQ(cell(1, 1), "22222222");
    EXPECT_FALSE(state.operationFlag);
    EXPECT_FALSE(window->bus().operationRunning());
}

// The same two meters at the slowest reaction EN 13757-2 allows, the water meter's
// answer with idle line between its bytes.
constexpr const char* kSlowBusText = R"([slave]
name = heat
primary = 3
id = 12345678
baud = 2400
parity = even
reaction = 330 bits + 50 ms
telegram = 04 06 39 30 00 00

[slave]
name = water
primary = 4
id = 22222222
baud = 2400
parity = even
reaction = 330 bits + 50 ms
gap = 20 ms
telegram = 04 13 10 27 00 00
)";

// At 2400 bps, 330 bits last 137.5 ms, so with the extra 50 ms an answer begins about 187.5 ms
// after the request. The 20 ms gaps are longer than a byte itself, and the reader must not take
// one for the end of the telegram.
TEST_F(NetOpsEndToEnd, StandardAnswerWindowScansAndReadsTheSlowestMetersTheSameWay) {
    const QString port = dir.path() + "/ports/bus";
    SimProcess sim(dir.path(), kSlowBusText, {"--pty-link", port});
    ASSERT_TRUE(sim.started());
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(port); }, 5000));
    openProgramWindow();
    connectTo(port, "Standard (EN 13757-2)");
    ASSERT_TRUE(state.connected);
    // Shows that the text chosen in the dialog reached the options; otherwise the test could pass
    // with the long window.
    ASSERT_EQ(state.options.timing.window, ms::AnswerWindow::Standard);
    prompter->clear();

    const int from = lineCount();
    window->action("Scan by Secondary Address")->trigger();
    EXPECT_TRUE(prompter->texts().isEmpty()) << prompter->texts().join("|").toStdString();
    ASSERT_EQ(state.SlaveList.size(), 2u);
    EXPECT_EQ(cell(0, 1), "12345678");
    EXPECT_EQ(cell(1, 1), "22222222");
    const auto lines = traceLines(from);
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[0], Line("--Scan through Secondary Address--", kBlack));
    EXPECT_EQ(lines[4], Line("Tx: 10 7B FD 78 16", kBlue));
    EXPECT_TRUE(lines[5].first.startsWith("Rx: 68 ")) << lines[5].first.toStdString();
    EXPECT_EQ(lines[5].second, kGreen);
    for (const auto& line : lines) EXPECT_NE(line.second, QColor(255, 0, 0)) << line.first.toStdString();

    window->feature<ms::SlaveListsView>()->slaveGrid()->setCurrentCell(1, 0);
    window->action("Read Slave by Primary Address")->trigger();
    EXPECT_EQ(traceLines().back(), Line("--Scan slave Primary Address 4: Finished--", kBlack));
    // The last two lines are the answer and the finish line, so index 0 here is the answer.
    EXPECT_EQ(traceLines(lineCount() - 2)[0].second, kGreen);
}

// A third meter further up the bus, for the scan that STOP ends early.
constexpr const char* kThirdMeter = R"(
[slave]
name = gas
primary = 7
id = 33333333
manufacturer = ELS
baud = 2400
parity = even
telegram = 04 3B 10 00 00 00
)";

TEST_F(NetOpsEndToEnd, StopEndsAScanThenAnInsertedSlaveIsReadBySecondaryAddress) {
    const QString port = dir.path() + "/ports/bus";
    // The third section begins with a line break, which keeps a blank line between it and the
    // section before.
    const std::string busText = std::string(kBusText) + kThirdMeter;
    SimProcess sim(dir.path(), busText.c_str(), {"--pty-link", port});
    ASSERT_TRUE(sim.started());
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(port); }, 5000));
    openProgramWindow();
    connectTo(port);
    ASSERT_TRUE(state.connected);
    prompter->clear();

    // "STOP" pressed through the button while the scan waits at address 5.
    QTimer stopper;
    int stops = 0;
    // Runs from the event loop while trigger() below is still busy with the scan. No meter has
    // address 5, so the label stays there for the length of the answer window, 2 s, and a 10 ms
    // tick cannot easily miss it. The count prevents a second click if the label keeps its text
    // after the stop.
    QObject::connect(&stopper, &QTimer::timeout, [&] {
        if (window->label(ms::Label::Labelscan2)->text() != "2400 bps/EVEN/5" || stops > 0) return;
        ++stops;
        window->button("STOP")->click();
    });
    stopper.start(10);
    const int from = lineCount();
    window->action("Scan by Primary Address")->trigger();
    stopper.stop();
    // Zero would mean that the scan never showed address 5, and the checks below would prove
    // nothing about stopping.
    ASSERT_EQ(stops, 1);
    EXPECT_FALSE(state.operationFlag);
    EXPECT_FALSE(window->bus().operationRunning());
    EXPECT_FALSE(window->waitDialog().form().isVisible());
    // The two meters found before the stop are taken as after a whole scan.
    EXPECT_TRUE(prompter->texts().isEmpty()) << prompter->texts().join("|").toStdString();
    ASSERT_EQ(state.SlaveList.size(), 2u);
    EXPECT_EQ(cell(0, 0), "3");
    EXPECT_EQ(cell(1, 0), "4");
    EXPECT_TRUE(window->action("Read Slave by Secondary Address")->isEnabled());
    const auto lines = traceLines(from);
    EXPECT_EQ(lines.back(), Line("--Scan through Primary Address Finished ! !--", kBlack));
    // Address 6 comes right after the stop: 7B + 06 = 81.
    for (const auto& line : lines) EXPECT_NE(line.first, "Tx: 10 7B 06 81 16") << "no request after the stop";

    // "Insert Slave" lists the third meter at address 5; the user types its number and
    // speed, and the read by secondary address fills the entry from its answer (A = 7).
    window->action("Insert Slave")->setEnabled(true);  // as with a project open
    window->action("Insert Slave")->trigger();
    ASSERT_EQ(state.SlaveList.size(), 3u);
    EXPECT_EQ(cell(2, 0), "5");
    QTableWidget* grid = window->feature<ms::SlaveListsView>()->slaveGrid();
    // Column 1 holds the number and column 6 the speed. Both are set through the grid items, so
    // the edits must reach the slave entry by way of the grid before the read can use them.
    grid->item(2, 1)->setText("33333333");
    grid->item(2, 6)->setText("2400 bps");
    grid->setCurrentCell(2, 0);
    ASSERT_EQ(state.SelectedSlaveRow, 3);
    window->action("Read Slave by Secondary Address")->trigger();
    // The read must update the inserted entry in place; a fourth entry would mean that the answer
    // was added as a new slave.
    ASSERT_EQ(state.SlaveList.size(), 3u);
    EXPECT_EQ(state.SlaveList[2].Primary_Addresss, 7);
    EXPECT_EQ(state.SlaveList[2].descManifacture, "ELS");
    EXPECT_FALSE(state.SlaveList[2].Variables.empty());
    EXPECT_EQ(cell(2, 0), "7");
    EXPECT_EQ(cell(2, 1), "33333333");
}

}  // namespace
