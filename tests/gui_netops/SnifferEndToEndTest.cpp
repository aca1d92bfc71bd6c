// "SNIFFER Mode" in the real window, listening to the simulator's second master over
// its pseudo-terminal and over UDP loopback, in real time.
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
#include <functional>

#include "../gui_link/LinkTestSupport.h"
#include "AppState.h"
#include "MainWindowTest.h"
#include "SimProcess.h"
#include "app/FormMain.h"
#include "app/MenuEntries.h"
#include "app/Prompter.h"
#include "dialogs/FormTCP.h"
#include "link/LinkFeature.h"
#include "lists/GridColumns.h"
#include "lists/SlaveListsView.h"
#include "netops/CustomFrameFeature.h"
#include "netops/FormSend.h"
#include "netops/SnifferFeature.h"
#include "project/NewProjectDialog.h"
#include "project/ProjectLifecycle.h"
#include "trace/TraceFeature.h"
#include "trace/TracePane.h"

namespace {

// Two meters polled by the other master, and one whose data answers carry a wrong check
// sum. Answers come as late as a meter may (84 ms at 9600 bps), so a gap of 40 ms tells
// them apart and still joins the bytes of a frame that a loaded machine delivers late.
constexpr const char* kBusText = R"([slave]
name = heat
primary = 1
id = 11111111
baud = 9600
parity = none
reaction = 330 bits + 50 ms
telegram = 04 06 39 30 00 00

[slave]
name = water
primary = 2
id = 22222222
baud = 9600
parity = none
reaction = 330 bits + 50 ms
telegram = 04 13 10 27 00 00

[slave]
name = broken
primary = 3
id = 33333333
baud = 9600
parity = none
reaction = 330 bits + 50 ms
fault = badchecksum
telegram = 04 13 10 27 00 00
)";

const QColor kBlack(0, 0, 0), kBlue(0, 0, 255), kGreen(0, 128, 0);
using mstest::SimProcess;

class SnifferEndToEnd : public mstest::EndToEndTest {
  protected:
    // Starts the sniffer with the gap selector at 40 ms and presses "STOP" once meter 1
    // has been heard three times (or after 20 s).
    void sniffUntilMeter1HeardThreeTimes() {
        // The "SNIFFER Mode" entry returns only when listening has ended, so the timer set up here
        // does all the work during the run: it sets the gap, counts the answers and presses
        // "STOP".
        QComboBox* selector = window->gapSelector();
        bool selectorShown = false;
        QTimer stopper;
        QElapsedTimer elapsed;
        elapsed.start();
        int scanned = 0, heard = 0;
        QObject::connect(&stopper, &QTimer::timeout, [&] {
            // The selector is shown only while the sniffer listens, so its value of 30 is checked
            // and raised to 40 on the first tick that sees it.
            if (!selectorShown && selector->isVisible()) {
                selectorShown = true;
                EXPECT_EQ(selector->currentText(), "30");
                selector->setCurrentText("40");
            }
            // The slaves heard are listed when the run ends: count their answers (only the
            // new lines, so that the window stays as quick as the sniffer needs it).
            const ms::TracePane* pane = window->feature<ms::TraceFeature>()->pane();
            // Each line is looked at once, since `scanned` keeps its place between ticks. The
            // prefix is a data answer from address 1: 0x15 = 21 bytes, made of 3 for control,
            // address and type, 12 for the header and 6 for the telegram.
            for (; scanned < pane->lineCount(); ++scanned)
                heard += pane->lineText(scanned).startsWith("Rx: 68 15 15 68 08 01 ");
            // The time limit ends the run even when too little was heard; expectMetersHeard then
            // reports the shortage.
            if (heard >= 3 || elapsed.elapsed() > 20000) {
                // Stopped before the click, so that no further tick can press "STOP" again while
                // the sniffer is closing.
                stopper.stop();
                window->button("STOP")->click();
            }
        });
        stopper.start(5);
        // The timer is already started, but it cannot fire before the event loop runs inside the
        // trigger below, so both marks are set in time.
        from = scanned = window->feature<ms::TraceFeature>()->pane()->lineCount();
        window->action("SNIFFER Mode")->trigger();
        EXPECT_TRUE(selectorShown);
        EXPECT_FALSE(selector->isVisible());
        EXPECT_FALSE(state.snifferFlag);
    }

    // What the lines and lists show after a run over either link.
    void expectMetersHeard() {
        const auto lines = traceLines(from);
        // Guards front() and back() below, and fails early when the run heard next to nothing.
        ASSERT_GE(lines.size(), 10u);
        EXPECT_EQ(lines.front(), mstest::TraceLine("--Init Sniffer Mode--", kBlack));
        EXPECT_EQ(lines.back(), mstest::TraceLine("--Sniffer Mode Closed ! !--", kBlack));
        int dataFromMeter1 = 0, master = 0, acks = 0;
        for (const auto& [text, color] : lines) {
            if (text.startsWith("Tx: ")) {
                EXPECT_EQ(color, kBlue) << text.toStdString();
                ++master;
            } else if (text.startsWith("Rx: ")) {
                EXPECT_EQ(color, kGreen) << text.toStdString();
                // Adds 1 for each line that matches, as the comparison yields a bool. An
                // acknowledgement is the single byte E5 and does not tell which meter sent it.
                acks += text == "Rx: E5";
                dataFromMeter1 += text.startsWith("Rx: 68 15 15 68 08 01 ");
            } else {
                EXPECT_EQ(color, kBlack) << text.toStdString();
            }
        }
        // These are lower limits because the length of a run depends on timing; the exact
        // comparison is the one between list and trace below.
        EXPECT_GE(master, 6);
        EXPECT_GE(acks, 2);
        // Every data answer of meter 1 is a slave entry; meter 3's are never kept.
        int keptMeter1 = 0;
        for (const auto& slave : state.SlaveList) {
            // Meter 3 does answer, but its check sum is wrong, so none of its data may become a
            // slave entry.
            EXPECT_NE(slave.Primary_Addresss, 3);
            keptMeter1 += slave.Secondary_Addresss == "11111111";
        }
        EXPECT_GE(keptMeter1, 3);
        // The list holds one entry for each answer and not one for each meter: three answers in
        // the trace mean three rows with the same number.
        EXPECT_EQ(keptMeter1, dataFromMeter1);
        const auto count = static_cast<int>(state.SlaveList.size());
        EXPECT_EQ(window->label(ms::Label::slavefound)->text(), QString::number(count));
        EXPECT_EQ(window->feature<ms::SlaveListsView>()->slaveGrid()->rowCount(), count);
        EXPECT_TRUE(window->action("Export Configuration Document")->isEnabled());
        EXPECT_TRUE(window->action("Delete Slave")->isEnabled());
        EXPECT_FALSE(state.projectSaved);
        EXPECT_TRUE(prompter->texts().isEmpty()) << prompter->texts().join("|").toStdString();
    }

    // Starts the sniffer and runs `act` (once) inside it as soon as `ready` holds, or
    // presses "STOP" after 20 s.
    void sniffAndThen(const std::function<bool()>& ready, const std::function<void()>& act) {
        // Works like a small state machine: wait until the sniffer is ready, act once, then watch
        // that the action really ends the sniffer. Both time limits count from the start of the
        // run, and both press "STOP" so that the blocking trigger returns and the test fails
        // instead of hanging.
        QTimer timer;
        QElapsedTimer elapsed;
        elapsed.start();
        bool acted = false, stopped = false;
        QObject::connect(&timer, &QTimer::timeout, [&] {
            if (acted) {
                // Whatever `act` did should have ended the sniffer long ago.
                if (!stopped && state.snifferFlag && elapsed.elapsed() > 30000) {
                    stopped = true;
                    ADD_FAILURE() << "the sniffer still listens";
                    window->button("STOP")->click();
                }
                return;
            }
            if (elapsed.elapsed() > 20000) {
                acted = true;
                ADD_FAILURE() << "the sniffer never got ready";
                // Without this click the trigger below would never return, since `act` is skipped
                // in this case.
                window->button("STOP")->click();
            } else if (state.snifferFlag && ready()) {
                // Set before the call because `act` may open a dialog or run a command with its
                // own event loop. The timer goes on ticking there and would otherwise start `act`
                // a second time.
                acted = true;
                act();
            }
        });
        timer.start(5);
        // Has to be set before the trigger: `ready` measures its progress from here through
        // linesSinceStart and meter1AnswersHeard.
        from = window->feature<ms::TraceFeature>()->pane()->lineCount();
        window->action("SNIFFER Mode")->trigger();
        EXPECT_TRUE(acted);
        EXPECT_FALSE(state.snifferFlag);
        // Checked after everything that `act` started has returned, so a command begun inside the
        // sniffer must have released the bus as well.
        EXPECT_FALSE(window->bus().operationRunning());
    }
    int linesSinceStart() const {
        return window->feature<ms::TraceFeature>()->pane()->lineCount() - from;
    }
    // Data answers of meter 1 written since the run began.
    int meter1AnswersHeard() const {
        const ms::TracePane* pane = window->feature<ms::TraceFeature>()->pane();
        int heard = 0;
        // Counts anew from the start of the run on every call, which is simple enough for the few
        // answers these tests wait for.
        for (int i = from; i < pane->lineCount(); ++i)
            heard += pane->lineText(i).startsWith("Rx: 68 15 15 68 08 01 ");
        return heard;
    }

    // "Connect..." over UDP loopback to the simulator at 127.0.0.2:port, with 9600 bps
    // NONE (where the meters of kBusText are) as the current combination.
    void connectOverUdp(quint16 port) {
        // The window needs both variables when it opens. They are removed again afterwards so that
        // other tests in this process do not see them.
        qputenv("METERSCOPE_UDP_BIND", "127.0.0.1");
        qputenv("METERSCOPE_UDP_PORT", QByteArray::number(port));
        openProgramWindow();
        qunsetenv("METERSCOPE_UDP_BIND");
        qunsetenv("METERSCOPE_UDP_PORT");
        connectThroughDialog([&](ms::TFormTCP& dialog) {
            dialog.findChild<QRadioButton*>("RadioEthernet")->click();
            const char* octets[4] = {"127", "0", "0", "2"};
            for (int i = 0; i < 4; ++i)
                dialog.findChild<QLineEdit*>(QString("EditIp%1").arg(i + 1))->setText(octets[i]);
            dialog.setOrderCell(1, 1, false);
            // Row 1 is parity none and column 6 is 9600 bps, the same codes as parity 0 and
            // BaudRate 6 in listSlaves.
            dialog.setOrderCell(1, 6, true);
        });
    }

    // Lists slaves as a scan would have found them, with the slave entries enabled.
    void listSlaves(const std::vector<std::pair<int, std::string>>& slaves) {
        state.SlaveList.clear();
        for (const auto& [primary, id] : slaves) {
            // The reference is used only until the next emplace_back, which may move the elements
            // of the vector.
            ms::TSlaveM_bus& slave = state.SlaveList.emplace_back();
            slave.Primary_Addresss = static_cast<std::uint16_t>(primary);
            slave.Secondary_Addresss = id;
            slave.BaudRate = 6;
            slave.parity = 0;
        }
        // Passes the last row index: 1 for two slaves, -1 for an empty list.
        window->feature<ms::SlaveListsView>()->ShowSlaves(
            state.SlaveList, static_cast<int>(state.SlaveList.size()) - 1);
        for (const QString& caption : ms::kListEditEntries + ms::kSlaveCommandEntries)
            window->action(caption)->setEnabled(true);
    }

    QStringList simLog() const {
        QFile f(dir.path() + "/sim.log");
        // A log that cannot be opened reads as an empty list, so a test can poll this while the
        // simulator is starting to write.
        if (!f.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    }

    int from = 0;
};

TEST_F(SnifferEndToEnd, OverThePseudoTerminal) {
    const QString port = dir.path() + "/ports/bus";
    // The value after --listen makes the simulator's second master poll the meters; 150 leaves a
    // pause between polls, 0 leaves none.
    SimProcess sim(dir.path(), kBusText, {"--pty-link", port, "--listen", "150"});
    ASSERT_TRUE(sim.started());
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(port); }, 5000));
    openProgramWindow();
    ASSERT_NE(window->feature<ms::SnifferFeature>(), nullptr);
    connectThroughDialog(
        [&](ms::TFormTCP& dialog) { dialog.findChild<QComboBox*>("ComList")->setEditText(port); });
    ASSERT_TRUE(state.connected);
    prompter->clear();
    // The connection's own initialisation command is the only thing sent.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !simLog().filter(" from-pc ").isEmpty(); }, 3000));
    const int sentBefore = static_cast<int>(simLog().filter(" from-pc ").size());

    sniffUntilMeter1HeardThreeTimes();
    expectMetersHeard();
    // Listening on a serial port sends nothing, not even on "STOP".
    EXPECT_EQ(simLog().filter(" from-pc ").size(), sentBefore);
}

TEST_F(SnifferEndToEnd, OverUdpLoopback) {
    const quint16 port = linktest::FreeLoopbackPort();
    ASSERT_NE(port, 0);
    const QString portText = QString::number(port);
    SimProcess sim(
        dir.path(), kBusText,
        {"--udp", "127.0.0.2:" + portText, "--udp-peer", "127.0.0.1", "--listen", "150"});
    ASSERT_TRUE(sim.started());
    qputenv("METERSCOPE_UDP_BIND", "127.0.0.1");
    qputenv("METERSCOPE_UDP_PORT", portText.toUtf8());
    openProgramWindow();
    qunsetenv("METERSCOPE_UDP_BIND");
    qunsetenv("METERSCOPE_UDP_PORT");
    connectThroughDialog([&](ms::TFormTCP& dialog) {
        dialog.findChild<QRadioButton*>("RadioEthernet")->click();
        const char* octets[4] = {"127", "0", "0", "2"};
        for (int i = 0; i < 4; ++i)
            dialog.findChild<QLineEdit*>(QString("EditIp%1").arg(i + 1))->setText(octets[i]);
    });
    ASSERT_TRUE(state.connected);
    prompter->clear();

    sniffUntilMeter1HeardThreeTimes();
    expectMetersHeard();
    // Listening function selected at the start, master function back after "STOP".
    const QString function = "from-pc udp 4B 6F 72 76 65 78 5F 46 5F 4D 3D ";
    QStringList functions;
    // Keeps the last byte of each function command, in the order sent: 31 from connecting, 33 when
    // the sniffer starts and 31 again on "STOP".
    for (const QString& line : simLog())
        if (line.contains(function)) functions << line.section(' ', -1);
    EXPECT_EQ(functions, (QStringList{"31", "33", "31"}));
    // Exactly one such command belongs to the whole session, connecting included.
    EXPECT_EQ(simLog().filter("from-pc udp 4B 6F 72 76 65 78 5F 53 5F 53 3D ").size(), 1);
}

TEST_F(SnifferEndToEnd, DisconnectAndConnectEndTheSnifferWithoutTheClosingLine) {
    const QString port = dir.path() + "/ports/bus";
    SimProcess sim(dir.path(), kBusText, {"--pty-link", port, "--listen", "150"});
    ASSERT_TRUE(sim.started());
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(port); }, 5000));
    openProgramWindow();
    for (const char* entry : {"Connect...", "Disconnect"}) {
        SCOPED_TRACE(entry);
        // Whether the link is still up depends on the entry tried before, so the second pass
        // connects again only if needed.
        if (!state.connected)
            connectThroughDialog([&](ms::TFormTCP& dialog) {
                dialog.findChild<QComboBox*>("ComList")->setEditText(port);
            });
        ASSERT_TRUE(state.connected);
        QTimer stopper;
        QObject::connect(&stopper, &QTimer::timeout, [&] {
            // Four lines show that the sniffer is really listening and has heard something beyond
            // its opening line.
            if (window->feature<ms::TraceFeature>()->pane()->lineCount() < from + 4) return;
            // Stopped first, because the entry triggered below may run an event loop of its own in
            // which this timer would fire again.
            stopper.stop();
            // "Connect..." opens the dialog modally: leave it at once.
            QTimer::singleShot(0, window.get(),
                               [&] { window->feature<ms::LinkFeature>()->dialog().reject(); });
            window->action(entry)->trigger();
        });
        stopper.start(5);
        from = window->feature<ms::TraceFeature>()->pane()->lineCount();
        window->action("SNIFFER Mode")->trigger();
        EXPECT_FALSE(state.snifferFlag);
        const auto lines = traceLines(from);
        ASSERT_GE(lines.size(), 4u);
        EXPECT_EQ(lines.front().first, "--Init Sniffer Mode--");
        // These two entries end the run by another way than "STOP", which writes the closing line.
        for (const auto& line : lines) EXPECT_NE(line.first, "--Sniffer Mode Closed ! !--");
    }
}

TEST_F(SnifferEndToEnd, ARunThatHeardNoSlaveKeepsTheListForSaveProject) {
    const QString port = dir.path() + "/ports/bus";
    SimProcess sim(dir.path(), kBusText, {"--pty-link", port});  // nobody talks on the bus
    ASSERT_TRUE(sim.started());
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(port); }, 5000));
    openProgramWindow();
    auto* lifecycle = window->feature<ms::ProjectLifecycle>();
    ASSERT_NE(lifecycle, nullptr);
    // Queued before "New Project" is triggered, as the dialog runs modally inside that call.
    QTimer::singleShot(0, window.get(), [lifecycle] {
        ms::TFNewProj& dialog = lifecycle->newProjectDialog();
        QTest::keyClicks(dialog.findChild<QLineEdit*>("ENProj"), "Two");
        dialog.findChild<QPushButton*>("LbButton1")->click();
        // If the name was not accepted the dialog is still open and would block the test; leaving
        // it lets the check of projectName report the failure.
        if (dialog.isVisible()) dialog.reject();
    });
    window->action("New Project")->trigger();
    ASSERT_EQ(state.projectName, "Two");
    connectThroughDialog(
        [&](ms::TFormTCP& dialog) { dialog.findChild<QComboBox*>("ComList")->setEditText(port); });
    ASSERT_TRUE(state.connected);
    listSlaves({{1, "11111111"}, {2, "22222222"}});
    prompter->clear();

    // The bus is silent, so the opening line is all there is to wait for. "STOP" is pressed 300 ms
    // later, to give the sniffer a while of listening to nothing.
    sniffAndThen([&] { return linesSinceStart() >= 1; },
                 [&] { QTimer::singleShot(300, window.get(), [&] { window->button("STOP")->click(); }); });
    const auto lines = traceLines(from);
    // Only the opening and the closing line: no frame was heard, so the two slaves listed before
    // must survive the run.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines.back().first, "--Sniffer Mode Closed ! !--");
    ASSERT_EQ(state.SlaveList.size(), 2u);
    EXPECT_EQ(window->feature<ms::SlaveListsView>()->slaveGrid()->rowCount(), 2);

    window->action("Save Project")->trigger();
    EXPECT_TRUE(prompter->texts().isEmpty()) << prompter->texts().join("|").toStdString();
    // Reads the file itself, because the list on screen could be right while the saved project is
    // not.
    QFile saved(QString::fromStdString(state.projectFile));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(saved.readAll());
    EXPECT_EQ(text.count("<SLAVE "), 2) << text.toStdString();
    EXPECT_TRUE(text.contains("22222222"));
}

TEST_F(SnifferEndToEnd, OverUdpABusThatNeverPausesStopsCleanly) {
    // Two fast meters polled without a pause: a frame is passed on every few ms, also
    // while "STOP" waits for the hardware's answers.
    constexpr const char* kBusyBus = R"([slave]
name = heat
primary = 1
id = 11111111
baud = 38400
parity = none
reaction = 11 bits
telegram = 04 06 39 30 00 00

[slave]
name = water
primary = 2
id = 22222222
baud = 38400
parity = none
reaction = 11 bits
telegram = 04 13 10 27 00 00
)";
    const quint16 port = linktest::FreeLoopbackPort();
    ASSERT_NE(port, 0);
    SimProcess sim(dir.path(), kBusyBus,
                   {"--udp", "127.0.0.2:" + QString::number(port), "--udp-peer", "127.0.0.1",
                    "--listen", "0"});
    ASSERT_TRUE(sim.started());
    connectOverUdp(port);
    ASSERT_TRUE(state.connected);
    prompter->clear();
    // Repeated because each "STOP" meets the traffic at another moment, and because every run has
    // to leave the link fit for the next one.
    for (int run = 0; run < 4; ++run) {
        SCOPED_TRACE(run);
        // Thirty lines make sure that the bus is in full flow when "STOP" is pressed.
        sniffAndThen([&] { return linesSinceStart() >= 30; },
                     [&] { window->button("STOP")->click(); });
        EXPECT_EQ(traceLines(from).back().first, "--Sniffer Mode Closed ! !--");
        EXPECT_TRUE(prompter->texts().isEmpty()) << prompter->texts().join("|").toStdString();
        // The setting must still be known after the run, although frames kept arriving between the
        // hardware's answers.
        EXPECT_TRUE(state.hardwareSetting.has_value());
        prompter->clear();
    }
    // Each run ends with the master function confirmed.
    QStringList functions;
    for (const QString& line : simLog())
        if (line.contains("from-pc udp 4B 6F 72 76 65 78 5F 46 5F 4D 3D "))
            functions << line.section(' ', -1);
    // One 31 from connecting, then 33 and 31 for each of the four runs: nine values.
    EXPECT_EQ(functions, (QStringList{"31", "33", "31", "33", "31", "33", "31", "33", "31"}));
}

TEST_F(SnifferEndToEnd, ACommandOrACustomFrameChosenWhileListeningEndsTheSnifferFirst) {
    const quint16 port = linktest::FreeLoopbackPort();
    ASSERT_NE(port, 0);
    SimProcess sim(dir.path(), kBusText,
                   {"--udp", "127.0.0.2:" + QString::number(port), "--udp-peer", "127.0.0.1",
                    "--listen", "150"});
    ASSERT_TRUE(sim.started());
    connectOverUdp(port);
    ASSERT_TRUE(state.connected);
    listSlaves({{1, "11111111"}, {2, "22222222"}});
    // Moves to row 0 and then to row 1, because the table signals a selection only when the
    // current cell changes and row 1 may already be current. SelectedSlaveRow counts from 1 and
    // becomes 2.
    window->feature<ms::SlaveListsView>()->slaveGrid()->setCurrentCell(0, 0);
    window->feature<ms::SlaveListsView>()->slaveGrid()->setCurrentCell(1, 0);
    ASSERT_EQ(state.SelectedSlaveRow, 2);
    prompter->clear();

    // A slave command: the sniffer closes as with "STOP", then the command runs.
    sniffAndThen([&] { return linesSinceStart() >= 4; },
                 [&] { window->action("Send SND_NKE to Address")->trigger(); });
    auto lines = traceLines(from);
    const auto closed = std::find(lines.begin(), lines.end(),
                                  mstest::TraceLine("--Sniffer Mode Closed ! !--", kBlack));
    ASSERT_NE(closed, lines.end());
    // The closing line and the three lines of the command, with nothing after them: 1 + 3 = 4.
    // This also makes the indexes 1 to 3 below valid.
    ASSERT_EQ(lines.end() - closed, 4);
    EXPECT_EQ(closed[1], mstest::TraceLine("--Send SND_NKE at Primary Address: 2--", kBlack));
    EXPECT_EQ(closed[2].first, "Send:  10 40 02 42 16");
    EXPECT_EQ(closed[3], mstest::TraceLine("Send SND_NKE at Address: 2 is succeded", kGreen));
    EXPECT_FALSE(window->gapSelector()->isVisible());
    EXPECT_TRUE(prompter->texts().isEmpty()) << prompter->texts().join("|").toStdString();

    // "Send" of the custom frame dialog, opened while the sniffer listens: the hardware
    // goes back to its master function, then the frame goes out and is answered.
    QString answer;
    sniffAndThen([&] { return linesSinceStart() >= 4; },
                 [&] {
                     // Queued before the entry is triggered, since the dialog runs modally inside
                     // the timer tick that called this action. The event loops are nested: the
                     // sniffer's outside, the dialog's inside.
                     QTimer::singleShot(0, window.get(), [&] {
                         ms::TFormSend& dialog =
                             window->feature<ms::CustomFrameFeature>()->dialog();
                         // The frame is a short one for meter 1: 40 + 01 gives the check sum 41.
                         dialog.edit()->setText("10 40 01 41 16");
                         dialog.findChild<QPushButton*>("button1")->click();
                         answer = dialog.memo()->toPlainText();
                         dialog.findChild<QPushButton*>("Button2")->click();
                     });
                     window->action("Send Custom String...")->trigger();
                 });
    EXPECT_EQ(answer, "E5 ");
    EXPECT_TRUE(prompter->texts().isEmpty()) << prompter->texts().join("|").toStdString();
    lines = traceLines(from);
    // The custom frame ends the sniffer without the closing line, unlike the slave command above.
    for (const auto& line : lines) EXPECT_NE(line.first, "--Sniffer Mode Closed ! !--");
    const QStringList log = simLog();
    const auto custom = std::find_if(log.begin(), log.end(), [](const QString& l) {
        return l.endsWith("from-pc udp 10 40 01 41 16");
    });
    ASSERT_NE(custom, log.end());
    // Searches backwards from the custom frame for the nearest function command before it. That
    // one must end in 31; a 33 would mean that the frame went out while the hardware was still
    // listening.
    const auto master = std::find_if(std::make_reverse_iterator(custom), log.rend(), [](const QString& l) {
        return l.contains("from-pc udp 4B 6F 72 76 65 78 5F 46 5F 4D 3D ");
    });
    ASSERT_NE(master, log.rend());
    EXPECT_TRUE(master->endsWith(" 31")) << master->toStdString();
}

// A command chosen while listening ends the sniffer and runs before the sniffer's result
// step: the slaves heard before it must show what the command made of the meter.
TEST_F(SnifferEndToEnd, ACommandChosenWhileListeningKeepsItsResult) {
    const quint16 port = linktest::FreeLoopbackPort();
    ASSERT_NE(port, 0);
    SimProcess sim(dir.path(), kBusText,
                   {"--udp", "127.0.0.2:" + QString::number(port), "--udp-peer", "127.0.0.1",
                    "--listen", "150"});
    ASSERT_TRUE(sim.started());
    connectOverUdp(port);
    ASSERT_TRUE(state.connected);
    listSlaves({{1, "11111111"}, {2, "22222222"}});
    QTableWidget* grid = window->feature<ms::SlaveListsView>()->slaveGrid();
    // Row 1 first and then row 0, so that the selection really changes; row 0 gives the
    // SelectedSlaveRow 1.
    grid->setCurrentCell(1, 0);
    grid->setCurrentCell(0, 0);
    ASSERT_EQ(state.SelectedSlaveRow, 1);
    prompter->clear();

    // Meter 1 gets the primary address 9, typed into its row, once it was heard twice.
    sniffAndThen([&] { return meter1AnswersHeard() >= 2; },
                 [&] {
                     // The grid still shows the two slaves listed before the run, as those heard
                     // are listed only when it ends. Row 0 is therefore meter 1 with its number
                     // 11111111.
                     grid->item(0, ms::kSlavePrimary)->setText("9");
                     window->action("Set Primary Address via Identification Number")->trigger();
                 });
    const auto lines = traceLines(from);
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        mstest::TraceLine("Primary Address Changed with success. New Primary Address: 9", kGreen)),
              lines.end());
    EXPECT_TRUE(prompter->texts().isEmpty()) << prompter->texts().join("|").toStdString();
    // The list is the one heard, with meter 1 where it answers now.
    int meter1 = 0;
    // The answers were heard from address 1, before the command. Each row of this meter must show
    // 9 all the same, in the list and in the grid.
    for (std::size_t i = 0; i < state.SlaveList.size(); ++i) {
        const ms::TSlaveM_bus& slave = state.SlaveList[i];
        if (slave.Secondary_Addresss != "11111111") continue;
        ++meter1;
        EXPECT_EQ(slave.Primary_Addresss, 9) << i;
        EXPECT_EQ(grid->item(static_cast<int>(i), ms::kSlavePrimary)->text(), "9") << i;
    }
    // At least two answers were awaited, so at least two rows must be found; without this the loop
    // could pass without checking a single one.
    EXPECT_GE(meter1, 2);
    EXPECT_EQ(grid->rowCount(), static_cast<int>(state.SlaveList.size()));
}

// While the sniffer listens, another scan or sniffer says why it does not start; a
// "Disconnect" then leaves the list of slaves heard, with the commands off.
TEST_F(SnifferEndToEnd, OtherOperationsAreRefusedAndDisconnectLeavesTheCommandsOff) {
    const QString port = dir.path() + "/ports/bus";
    SimProcess sim(dir.path(), kBusText, {"--pty-link", port, "--listen", "150"});
    ASSERT_TRUE(sim.started());
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(port); }, 5000));
    openProgramWindow();
    connectThroughDialog(
        [&](ms::TFormTCP& dialog) { dialog.findChild<QComboBox*>("ComList")->setEditText(port); });
    ASSERT_TRUE(state.connected);
    prompter->clear();

    const QStringList refused{"Scan by Primary Address", "Scan by Secondary Address", "SNIFFER Mode"};
    QStringList texts;
    sniffAndThen([&] { return meter1AnswersHeard() >= 1; },
                 [&] {
                     for (const QString& entry : refused) {
                         // The entries stay enabled while the sniffer listens, so the refusal has
                         // to come from the operation itself, with a message, and must leave the
                         // sniffer running.
                         EXPECT_TRUE(window->action(entry)->isEnabled()) << entry.toStdString();
                         window->action(entry)->trigger();
                         EXPECT_TRUE(state.snifferFlag) << entry.toStdString();
                     }
                     // Copied before "Disconnect", so that the comparison below covers the three
                     // refusals only.
                     texts = prompter->texts();
                     window->action("Disconnect")->trigger();
                 });
    const QString why =
        "Another bus operation is running: nothing was sent. Press \"STOP\" or wait for its end, then try again.";
    EXPECT_EQ(texts, (QStringList{why, why, why}));
    EXPECT_FALSE(state.connected);
    ASSERT_FALSE(state.SlaveList.empty());
    EXPECT_EQ(window->feature<ms::SlaveListsView>()->slaveGrid()->rowCount(),
              static_cast<int>(state.SlaveList.size()));
    // Editing and exporting work on the list alone and stay possible without a link, whereas the
    // slave commands need the bus and must be off.
    for (const QString& entry : ms::kListEditEntries)
        EXPECT_TRUE(window->action(entry)->isEnabled()) << entry.toStdString();
    EXPECT_TRUE(window->action("Export Configuration Document")->isEnabled());
    for (const QString& entry : ms::kSlaveCommandEntries)
        EXPECT_FALSE(window->action(entry)->isEnabled()) << entry.toStdString();
}

}  // namespace
