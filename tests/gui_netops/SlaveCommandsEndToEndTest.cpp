// The slave commands and the custom frame dialog of the real window against the
// simulator program, in real time: over its pseudo-terminal and over UDP loopback. The
// simulated meters really change, and the following scans and commands see it.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <functional>

#include "../gui_link/LinkTestSupport.h"
#include "AppState.h"
#include "MainWindowTest.h"
#include "SimProcess.h"
#include "app/FormMain.h"
#include "app/MenuEntries.h"
#include "app/Prompter.h"
#include "dialogs/FormMainFIS.h"
#include "dialogs/FormTCP.h"
#include "link/LinkFeature.h"
#include "lists/GridColumns.h"
#include "lists/SlaveListsView.h"
#include "netops/CustomFrameFeature.h"
#include "netops/FormSend.h"
#include "netops/SlaveCommandsFeature.h"
#include "trace/TraceFeature.h"
#include "trace/TracePane.h"

namespace {

using Line = mstest::TraceLine;
using mstest::SimProcess;

// Trace lines are compared as pairs of text and colour: black for headings, blue for what is sent,
// green for what is received and for success, red for a command that failed.
const QColor kBlack(0, 0, 0), kBlue(0, 0, 255), kGreen(0, 128, 0), kRed(255, 0, 0);

// Three meters at the power-up setting of the hardware (2400 bps EVEN); the third takes
// commands without acknowledging them.
constexpr const char* kBusText = R"([slave]
name = heat
primary = 1
id = 11111111
baud = 2400
parity = even
telegram = 04 06 39 30 00 00

[slave]
name = water
primary = 2
id = 22222222
baud = 2400
parity = even
telegram = 04 13 10 27 00 00

[slave]
name = gas
primary = 3
id = 33333333
manufacturer = ELS
baud = 2400
parity = even
commands = silent
telegram = 04 3B 10 00 00 00
)";

// Each test runs the simulator as its own process and drives the window through its menu entries.
// A triggered command keeps the event loop running and returns when it has finished, so whatever
// must happen meanwhile is put on a QTimer before the trigger, and the trace is read after it.
class CommandsEndToEnd : public mstest::EndToEndTest {
  protected:
    // "Connect..." through the dialog, filled in by `fill` while it runs modally.
    void connectWith(const std::function<void(ms::TFormTCP&)>& fill) {
        window->action("Connection")->setEnabled(true);
        connectThroughDialog(fill);
    }
    void connectTo(const QString& port) {
        connectWith([&](ms::TFormTCP& dialog) {
            dialog.findChild<QComboBox*>("ComList")->setEditText(port);
            // Takes cell (1, 1) out of the order and puts (3, 4) in. The first number is the
            // parity code plus one, the second the baud rate code, so (3, 4) fits the parity 2 and
            // baud rate 4 that listSlave stores for these meters.
            dialog.setOrderCell(1, 1, false);
            dialog.setOrderCell(3, 4, true);  // 2400 bps EVEN, the current combination
        });
    }

    QTableWidget* grid() { return window->feature<ms::SlaveListsView>()->slaveGrid(); }
    int lineCount() { return window->feature<ms::TraceFeature>()->pane()->lineCount(); }
    QString cell(int row, int column) {
        // A cell without an item reads as an empty string, so a comparison fails instead of
        // dereferencing null.
        QTableWidgetItem* item = grid()->item(row, column);
        return item ? item->text() : QString();
    }
    // What the user types into a cell: the grid writes it into the slave.
    void type(int row, int column, const QString& text) {
        // The item must already exist, since null is not checked here. Setting its text raises the
        // table's change signal, just as an edit by hand does.
        grid()->item(row, column)->setText(text);
    }
    void select(int row) {
        grid()->setCurrentCell(row, 0);
        // Grid rows count from 0 and SelectedSlaveRow from 1, so row 0 must give 1. A failed
        // ASSERT leaves only this helper; the test that called it goes on.
        ASSERT_EQ(state.SelectedSlaveRow, row + 1);
    }
    // Returns the first match in the active list, or -1 when the number is not listed. The tests
    // pass the result straight on to type and select, so ask only for a number that a scan or
    // listSlave has just put there.
    int rowOf(const std::string& id) {
        const auto& list = state.activeList();
        for (std::size_t i = 0; i < list.size(); ++i)
            if (list[i].Secondary_Addresss == id) return static_cast<int>(i);
        return -1;
    }
    std::vector<std::string> listedIds() {
        std::vector<std::string> ids;
        for (const auto& s : state.SlaveList) ids.push_back(s.Secondary_Addresss);
        // Sorted as text, so the order in which a scan finds the meters does not matter: "444"
        // comes between "11111111" and "87654321". Duplicates stay, so a meter listed twice fails
        // the comparison.
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    // Lists one slave as if a scan had found it, with the command entries enabled.
    void listSlave(int primary, const std::string& id, std::uint8_t baud, std::uint8_t parity) {
        ms::TSlaveM_bus slave;
        slave.Primary_Addresss = static_cast<std::uint16_t>(primary);
        slave.Secondary_Addresss = id;
        // Both fields hold codes, not rates: baud rate 4 is 2400 bps and 6 is 9600 bps, parity 2
        // is even.
        slave.BaudRate = baud;
        slave.parity = parity;
        state.SlaveList = {slave};
        // The second argument is the last row index: 0 for this single slave, 1 or 2 where a test
        // appends rows and shows the list again.
        window->feature<ms::SlaveListsView>()->ShowSlaves(state.SlaveList, 0);
        for (const QString& caption : ms::kSlaveCommandEntries)
            window->action(caption)->setEnabled(true);
    }
    void trigger(const char* caption) {
        QAction* entry = window->action(caption);
        // QAction::trigger does nothing on a disabled entry. Without this check a disabled command
        // would show up only as missing trace lines, or not at all where a test expects none.
        ASSERT_TRUE(entry->isEnabled()) << caption;
        entry->trigger();
    }
};

TEST_F(CommandsEndToEnd, NewPrimaryAddressAndIdentificationNumbersReachTheMeters) {
    const QString port = dir.path() + "/ports/bus";
    SimProcess sim(dir.path(), kBusText, {"--pty-link", port});
    ASSERT_TRUE(sim.started());
    // The simulator creates the link in its own time, and the port can be opened only once it
    // exists.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(port); }, 5000));
    openProgramWindow();
    ASSERT_NE(window->feature<ms::SlaveCommandsFeature>(), nullptr);
    connectTo(port);
    ASSERT_TRUE(state.connected);
    // Drops whatever the connecting reported, so that the later checks for an empty prompter
    // concern the commands alone.
    prompter->clear();

    trigger("Scan by Secondary Address");
    ASSERT_EQ(listedIds(), (std::vector<std::string>{"11111111", "22222222", "33333333"}));

    // The meter 11111111 at address 1 gets address 5.
    int row = rowOf("11111111");
    // The typed address is the one to assign; the identification number in the same row tells the
    // command which meter gets it.
    type(row, ms::kSlavePrimary, "5");
    select(row);
    // Set by hand so that the false expected below can only come from the command, which has to
    // mark the project as changed.
    state.projectSaved = true;
    // Marks the end of the trace, so that traceLines(from) returns just what the next command
    // writes.
    int from = lineCount();
    trigger("Set Primary Address via Identification Number");
    auto lines = traceLines(from);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], Line("--Set Prymary Address5 by Secondary Address 11111111--", kBlack));
    // The meter is first selected by its number: 0B counts the 11 bytes from 73 to the last FF,
    // and the four FF leave manufacturer, version and medium open. The check sum is the low byte
    // of the sum of these 11 bytes, 0x602, hence 02.
    EXPECT_EQ(lines[1],
              Line("Tx: 68 0B 0B 68 73 FD 52 11 11 11 11 FF FF FF FF 02 16  (11111111)", kBlue));
    EXPECT_EQ(lines[2], Line("Rx: E5", kGreen));
    // The new address goes to FD, which reaches the meter just selected, so this frame must follow
    // the selection. The 05 before the check sum is the address typed into the grid; the six bytes
    // add up to 0x241, hence 41.
    EXPECT_EQ(lines[3], Line("Tx: 68 06 06 68 73 FD 51 01 7A 05 41 16", kBlue));
    EXPECT_EQ(lines[4], Line("Rx: E5", kGreen));
    EXPECT_EQ(lines[5],
              Line("Primary Address Changed with success. New Primary Address: 5", kGreen));
    EXPECT_EQ(cell(row, ms::kSlavePrimary), "5");
    EXPECT_EQ(state.SlaveList[static_cast<std::size_t>(row)].Primary_Addresss, 5);
    EXPECT_FALSE(state.projectSaved);
    EXPECT_TRUE(prompter->texts().isEmpty()) << prompter->texts().join("|").toStdString();

    // A scan by primary address finds it there (stopped once address 5 was asked).
    QTimer stopper;
    bool stopped = false;
    QObject::connect(&stopper, &QTimer::timeout, [&] {
        // The label names the address being asked now, so 6 means that address 5 has had its turn.
        // The trigger below blocks for the whole scan, which makes this timer the one place that
        // can press "STOP"; the flag keeps it from pressing twice.
        if (stopped || window->label(ms::Label::Labelscan2)->text() != "2400 bps/EVEN/6") return;
        stopped = true;
        window->button("STOP")->click();
    });
    stopper.start(10);
    trigger("Scan by Primary Address");
    stopper.stop();
    ASSERT_TRUE(stopped);
    std::vector<int> addresses;
    for (const auto& s : state.SlaveList) addresses.push_back(s.Primary_Addresss);
    // Address 1 is missing and 5 is there, so the meter itself has moved and not only its row in
    // the grid. The scan lists in rising order, which puts the moved meter at index 2.
    EXPECT_EQ(addresses, (std::vector<int>{2, 3, 5}));
    EXPECT_EQ(state.SlaveList[2].Secondary_Addresss, "11111111");

    // The meter at address 2 gets the identification number 87654321.
    row = rowOf("22222222");
    type(row, ms::kSlaveSecondary, "87654321");
    select(row);
    from = lineCount();
    trigger("Set Identification Number via Primary Address");
    lines = traceLines(from);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], Line("--Set Secondary Address 87654321 by Primary Address 2--", kBlack));
    // The number travels as packed decimal digits, lowest byte first: 87654321 becomes 21 43 65
    // 87. The 13 bytes counted by 0D add up to 0x692, hence the check sum 92.
    EXPECT_EQ(
        lines[1],
        Line("Tx: 68 0D 0D 68 73 02 51 07 79 21 43 65 87 FF FF FF FF 92 16  (87654321)", kBlue));
    EXPECT_EQ(
        lines[2],
        Line("Secondary Address Changed with success. New Secondary Address: 87654321", kGreen));
    EXPECT_EQ(cell(row, ms::kSlaveSecondary), "87654321");

    // The meter at address 3 takes its new number without acknowledging it: the read check
    // finds the number in its answer.
    row = rowOf("33333333");
    type(row, ms::kSlaveSecondary, "444");  // the grid pads it to 00000444
    ASSERT_EQ(cell(row, ms::kSlaveSecondary), "00000444");
    select(row);
    from = lineCount();
    trigger("Set Identification Number via Primary Address");
    lines = traceLines(from);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], Line("--Set Secondary Address 00000444 by Primary Address 3--", kBlack));
    // The trace reports the missing acknowledgement as an error even though this meter has taken
    // the number. The list below is filled from what the meter answers, so the two differ on
    // purpose.
    EXPECT_EQ(lines[2], Line("Error! Secondary Address is not Changed ", kRed));
    // The read check is not written to the trace, which has three lines only, so it is looked up
    // in the simulator's log. It is a short frame to address 3 with the check sum 7B + 03 = 7E.
    EXPECT_TRUE(sim.logged("from-pc serial 10 7B 03 7E 16"));
    // The number as the meter reports it (no leading zeros), its header refreshed.
    EXPECT_EQ(cell(row, ms::kSlaveSecondary), "444");
    // The numbers are compared as text, so "444" and the padded "00000444" sent before are
    // different entries. Later lookups must use the short form.
    EXPECT_EQ(state.SlaveList[static_cast<std::size_t>(row)].Secondary_Addresss, "444");
    EXPECT_EQ(state.SlaveList[static_cast<std::size_t>(row)].descManifacture, "ELS");

    // A scan by secondary address finds the new numbers.
    trigger("Scan by Secondary Address");
    EXPECT_EQ(listedIds(), (std::vector<std::string>{"11111111", "444", "87654321"}));
    EXPECT_TRUE(prompter->texts().isEmpty()) << prompter->texts().join("|").toStdString();
    // Both marks of a running operation must be gone after the last scan, or the window would
    // still count as busy.
    EXPECT_FALSE(state.operationFlag);
    EXPECT_FALSE(window->bus().operationRunning());
}

TEST_F(CommandsEndToEnd, ChangeBaudRateMovesAMeterTo9600) {
    const QString port = dir.path() + "/ports/bus";
    SimProcess sim(dir.path(), kBusText, {"--pty-link", port});
    ASSERT_TRUE(sim.started());
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(port); }, 5000));
    openProgramWindow();
    connectTo(port);
    ASSERT_TRUE(state.connected);
    prompter->clear();
    // Lists the meter directly instead of scanning; 4 and 2 are the codes of 2400 bps and even,
    // where the simulated meter starts.
    listSlave(2, "22222222", 4, 2);
    select(0);

    // The dialog: the entry 9600 bps, then OK.
    auto& feature = *window->feature<ms::SlaveCommandsFeature>();
    // Queued before the trigger because the dialog runs modally inside it: the call fires in the
    // dialog's own event loop, when the dialog is already on screen.
    QTimer::singleShot(0, window.get(), [&] {
        ms::TFormMainFIS& dialog = feature.baudRateDialog();
        ASSERT_TRUE(dialog.isVisible());
        EXPECT_EQ(dialog.windowTitle(), "Change Baudrate");
        auto* combo = dialog.findChild<QComboBox*>("ComboBox2");
        EXPECT_EQ(combo->currentText(), "300 bps");
        // The entries start at 300 bps and double up to 4800, then comes 9600: index 5. The code
        // stored in the slave is one higher, so BaudRate must become 6 below.
        combo->setCurrentIndex(5);
        dialog.findChild<QPushButton*>("ButtonOk")->click();
    });
    int from = lineCount();
    trigger("Change BaudRate...");
    EXPECT_EQ(prompter->texts(), QStringList{"The requested operation is successful."});
    auto lines = traceLines(from);
    ASSERT_EQ(lines.size(), 2u);
    // Selection by number as for the address change. This command writes neither a heading nor an
    // "Rx" line, so the trace holds just its two frames.
    EXPECT_EQ(lines[0],
              Line("Tx: 68 0B 0B 68 73 FD 52 22 22 22 22 FF FF FF FF 46 16  (22222222)", kBlue));
    // BD is the M-Bus code for 9600 bps, five above B8 for 300 bps like the index in the dialog.
    // The check sum is the low byte of 53 + FD + BD = 0x20D.
    EXPECT_EQ(lines[1], Line("Tx: 68 03 03 68 53 FD BD 0D 16", kBlue));
    EXPECT_EQ(state.SlaveList[0].BaudRate, 6);
    EXPECT_EQ(cell(0, ms::kSlaveBaud), "9600 bps");
    EXPECT_FALSE(state.projectSaved);

    // The meter answers at 9600 bps now, and no longer at 2400. A second command started
    // while the first waits is refused.
    from = lineCount();
    bool secondTried = false;
    // Fires after 200 ms, while the command triggered below is still waiting. The three trace
    // lines counted afterwards all belong to that first command, which shows that the two entries
    // tried here wrote nothing.
    QTimer::singleShot(200, window.get(), [&] {
        secondTried = true;
        window->action("Send Application Reset to Address")->trigger();
        window->action("Send SND_NKE to all")->trigger();
    });
    trigger("Send SND_NKE to Address");
    EXPECT_TRUE(secondTried);
    EXPECT_TRUE(sim.logged("from-pc serial A5 5A 84 05 01 89"));
    lines = traceLines(from);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], Line("Send:  10 40 02 42 16", kBlue));
    EXPECT_EQ(lines[2], Line("Send SND_NKE at Address: 2 is succeded", kGreen));
    // This changes the list entry alone; the meter stays at 9600 bps. The next command therefore
    // speaks at 2400 bps, gets no answer and must end with the red line.
    type(0, ms::kSlaveBaud, "2400 bps");
    ASSERT_EQ(state.SlaveList[0].BaudRate, 4);
    from = lineCount();
    trigger("Send SND_NKE to Address");
    lines = traceLines(from);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2], Line("Error! Send SND_NKE at Address: 2 not is succeded", kRed));

    // The dialog keeps its choice; Cancel sends nothing.
    prompter->clear();
    QTimer::singleShot(0, window.get(), [&] {
        ms::TFormMainFIS& dialog = feature.baudRateDialog();
        EXPECT_EQ(dialog.findChild<QComboBox*>("ComboBox2")->currentText(), "9600 bps");
        dialog.findChild<QPushButton*>("ButtonCancel")->click();
    });
    from = lineCount();
    trigger("Change BaudRate...");
    EXPECT_TRUE(traceLines(from).empty());
    EXPECT_TRUE(prompter->texts().isEmpty());

    // A number typed with a letter is refused before anything is sent.
    type(0, ms::kSlaveSecondary, "2222222O");
    from = lineCount();
    trigger("Set Primary Address via Identification Number");
    EXPECT_TRUE(traceLines(from).empty());
    ASSERT_EQ(prompter->texts().size(), 1);
    EXPECT_TRUE(
        prompter->texts()[0].startsWith("The identification number \"2222222O\" is not valid"));
    // The refused text stays in the list as typed, where the user can correct it.
    EXPECT_EQ(state.SlaveList[0].Secondary_Addresss, "2222222O");
}

TEST_F(CommandsEndToEnd, OverUdpLoopbackACommandAndACustomFrame) {
    const quint16 udpPort = linktest::FreeLoopbackPort();
    // The helper reports with 0 that it found no free port.
    ASSERT_NE(udpPort, 0);
    const QString portText = QString::number(udpPort);
    SimProcess sim(dir.path(), kBusText,
                   {"--udp", "127.0.0.2:" + portText, "--udp-peer", "127.0.0.1"});
    ASSERT_TRUE(sim.started());
    // Both variables must be set before the window opens and are removed right after it, so that
    // later tests in the same process do not inherit them.
    qputenv("METERSCOPE_UDP_BIND", "127.0.0.1");
    qputenv("METERSCOPE_UDP_PORT", portText.toUtf8());
    openProgramWindow();
    qunsetenv("METERSCOPE_UDP_BIND");
    qunsetenv("METERSCOPE_UDP_PORT");
    connectWith([&](ms::TFormTCP& dialog) {
        dialog.findChild<QRadioButton*>("RadioEthernet")->click();
        const char* octets[4] = {"127", "0", "0", "2"};
        for (int i = 0; i < 4; ++i)
            dialog.findChild<QLineEdit*>(qPrintable(QString("EditIp%1").arg(i + 1)))
                ->setText(octets[i]);
        dialog.setOrderCell(1, 1, false);
        dialog.setOrderCell(3, 4, true);
    });
    ASSERT_TRUE(state.connected);
    prompter->clear();

    listSlave(1, "11111111", 4, 2);
    select(0);
    int from = lineCount();
    trigger("Send Application Reset to Address");
    auto lines = traceLines(from);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], Line("--Send Aplication reset at Primary Address: 1--", kBlack));
    // Sent to the primary address with no selection before it: 01 is the address, and 73 + 01 + 50
    // gives the check sum C4.
    EXPECT_EQ(lines[1], Line("Send:  68 03 03 68 73 01 50 C4 16", kBlue));
    EXPECT_EQ(lines[2], Line("Send Application Resset at Address: 1 is succeded", kGreen));
    EXPECT_TRUE(sim.logged("from-pc udp 68 03 03 68 73 01 50 C4 16"));

    // "Send Custom String...": typed, sent, answered; kept for the next opening.
    from = lineCount();
    QTimer::singleShot(0, window.get(), [&] {
        ms::TFormSend& dialog = window->feature<ms::CustomFrameFeature>()->dialog();
        ASSERT_TRUE(dialog.isVisible());
        // Typed key by key so that the field's own formatting runs: "10400242 16", with its single
        // blank, must come out in pairs.
        QTest::keyClicks(dialog.edit(), "10400242 16");
        EXPECT_EQ(dialog.edit()->text(), "10 40 02 42 16");
        dialog.findChild<QPushButton*>("button1")->click();
        // The answer is read right after the click, so the click returns only once the answer has
        // arrived. Each received byte is followed by a blank, also the last one.
        EXPECT_EQ(dialog.memo()->toPlainText(), "E5 ");
        dialog.findChild<QPushButton*>("Button2")->click();
    });
    trigger("Send Custom String...");
    EXPECT_TRUE(sim.logged("from-pc udp 10 40 02 42 16"));
    EXPECT_TRUE(traceLines(from).empty());
    EXPECT_TRUE(prompter->texts().isEmpty()) << prompter->texts().join("|").toStdString();
    QTimer::singleShot(0, window.get(), [&] {
        ms::TFormSend& dialog = window->feature<ms::CustomFrameFeature>()->dialog();
        EXPECT_EQ(dialog.edit()->text(), "10 40 02 42 16");
        EXPECT_EQ(dialog.memo()->toPlainText(), "E5 ");
        dialog.findChild<QPushButton*>("Button2")->click();
    });
    trigger("Send Custom String...");
    EXPECT_FALSE(state.operationFlag);
}

TEST_F(CommandsEndToEnd, MetersSharingAnAddressAreNotChangedUnasked) {
    constexpr const char* kTwoAtZero = R"([slave]
name = heat
primary = 0
id = 11111111
baud = 2400
parity = even
telegram = 04 06 39 30 00 00

[slave]
name = water
primary = 0
id = 22222222
baud = 2400
parity = even
telegram = 04 13 10 27 00 00
)";
    const QString port = dir.path() + "/ports/bus";
    SimProcess sim(dir.path(), kTwoAtZero, {"--pty-link", port});
    ASSERT_TRUE(sim.started());
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(port); }, 5000));
    openProgramWindow();
    connectTo(port);
    ASSERT_TRUE(state.connected);
    // As a scan by secondary address lists them.
    listSlave(0, "11111111", 4, 2);
    // The copy keeps address 0 and the line settings and differs only in the number set next,
    // which makes it a second meter at the same address.
    state.SlaveList.push_back(state.SlaveList[0]);
    state.SlaveList[1].Secondary_Addresss = "22222222";
    window->feature<ms::SlaveListsView>()->ShowSlaves(state.SlaveList, 1);
    // Counts the frames that reached the simulator. This catches a frame which was sent without a
    // trace line; -1 tells an unreadable log from an empty one.
    const auto sentFrames = [&] {
        QFile log(dir.path() + "/sim.log");
        return log.open(QIODevice::ReadOnly)
                   ? QString::fromUtf8(log.readAll()).count(" from-pc ")
                   : -1;
    };

    // A new number for the first: refused before anything is sent.
    const int row = rowOf("11111111");
    type(row, ms::kSlaveSecondary, "87654321");
    select(row);
    prompter->clear();
    int from = lineCount();
    int before = sentFrames();
    trigger("Set Identification Number via Primary Address");
    ASSERT_EQ(prompter->texts().size(), 1);
    EXPECT_EQ(prompter->texts()[0],
              "2 meters in the list share the primary address 0: a new identification number "
              "sent to this address would reach all of them. Give each meter its own primary "
              "address first with \"Set Primary Address via Identification Number\". Nothing "
              "was sent.");
    EXPECT_TRUE(traceLines(from).empty());
    EXPECT_EQ(sentFrames(), before);

    // The two resets ask first; "No" sends nothing, "Yes" sends the usual frame.
    for (const char* entry : {"Send SND_NKE to Address", "Send Application Reset to Address"}) {
        SCOPED_TRACE(entry);
        prompter->clear();
        // The answer has to be queued before the trigger, because the question is asked and
        // answered inside it.
        prompter->queue(ms::Answer::No);
        from = lineCount();
        before = sentFrames();
        trigger(entry);
        ASSERT_EQ(prompter->texts().size(), 1);
        EXPECT_EQ(prompter->texts()[0],
                  "2 meters in the list share the primary address 0: the command reaches all of "
                  "them. Send it anyway?");
        EXPECT_EQ(prompter->questions()[0].buttons, ms::Buttons::YesNo);
        EXPECT_TRUE(traceLines(from).empty());
        EXPECT_EQ(sentFrames(), before);
    }
    prompter->queue(ms::Answer::Yes);
    from = lineCount();
    trigger("Send SND_NKE to Address");
    const auto lines = traceLines(from);
    ASSERT_EQ(lines.size(), 3u);
    // Address 0 goes out unchanged after "Yes": 40 + 00 gives the check sum 40.
    EXPECT_EQ(lines[1], Line("Send:  10 40 00 40 16", kBlue));

    // Neither meter changed its number.
    prompter->clear();
    // The scan replaces the typed 87654321 by what the meters answer, so the old numbers prove
    // that the refused command changed nothing.
    trigger("Scan by Secondary Address");
    EXPECT_EQ(listedIds(), (std::vector<std::string>{"11111111", "22222222"}));
}

// The sniffer lists a meter once for every answer it heard: rows of one meter are one
// meter at the address, which the resets reach without a question and which takes a new
// identification number.
TEST_F(CommandsEndToEnd, RowsOfOneMeterAreOneMeterAtTheAddress) {
    const QString port = dir.path() + "/ports/bus";
    SimProcess sim(dir.path(), kBusText, {"--pty-link", port});
    ASSERT_TRUE(sim.started());
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(port); }, 5000));
    openProgramWindow();
    connectTo(port);
    ASSERT_TRUE(state.connected);
    // Meter 1 heard three times; its number once written as the meter sends it.
    listSlave(1, "11111111", 4, 2);
    // These values are set before the row is copied, so that the three rows agree in every field
    // and can count as one meter.
    state.SlaveList[0].Manifacture = 0x2C2D;
    state.SlaveList[0].Version = 1;
    state.SlaveList[0].Medium = 4;
    state.SlaveList.push_back(state.SlaveList[0]);
    state.SlaveList.push_back(state.SlaveList[0]);
    window->feature<ms::SlaveListsView>()->ShowSlaves(state.SlaveList, 2);
    prompter->clear();

    select(1);
    int from = lineCount();
    trigger("Send SND_NKE to Address");
    EXPECT_TRUE(prompter->texts().isEmpty()) << prompter->texts().join("|").toStdString();
    auto lines = traceLines(from);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2], Line("Send SND_NKE at Address: 1 is succeded", kGreen));

    // The new number typed into the first row.
    type(0, ms::kSlaveSecondary, "44444444");
    select(0);
    from = lineCount();
    trigger("Set Identification Number via Primary Address");
    EXPECT_TRUE(prompter->texts().isEmpty()) << prompter->texts().join("|").toStdString();
    lines = traceLines(from);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), Line("Secondary Address Changed with success. New Secondary Address: 44444444", kGreen));
    EXPECT_EQ(state.SlaveList[0].Secondary_Addresss, "44444444");

    // Two meters at one address are still two: the second row is another meter now.
    type(2, ms::kSlaveSecondary, "55555555");
    select(2);
    trigger("Set Identification Number via Primary Address");
    ASSERT_EQ(prompter->texts().size(), 1);
    EXPECT_TRUE(prompter->texts()[0].startsWith("2 meters in the list share the primary address 1")) << prompter->texts()[0].toStdString();
    prompter->clear();

    // The meter has the new number.
    trigger("Scan by Secondary Address");
    // 55555555 was refused and must not appear; 44444444 is listed once because the scan asks the
    // meters and does not keep the copied rows.
    EXPECT_EQ(listedIds(), (std::vector<std::string>{"22222222", "33333333", "44444444"}));
}

}  // namespace
