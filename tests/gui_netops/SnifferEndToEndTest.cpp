// "SNIFFER Mode" in the real window, listening to the simulator's second master over
// its pseudo-terminal and over UDP loopback, in real time.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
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
#include "app/Prompter.h"
#include "dialogs/FormTCP.h"
#include "link/LinkFeature.h"
#include "lists/SlaveListsView.h"
#include "netops/SnifferFeature.h"
#include "trace/TraceFeature.h"
#include "trace/TracePane.h"

namespace {

// Two meters polled by the other master, and one whose data answers carry a wrong check
// sum. Answers come 40 ms after a request, so a gap of 15 ms tells them apart.
constexpr const char* kBusText = R"([slave]
name = heat
primary = 1
id = 11111111
baud = 9600
parity = none
reaction = 11 bits + 40 ms
telegram = 04 06 39 30 00 00

[slave]
name = water
primary = 2
id = 22222222
baud = 9600
parity = none
reaction = 11 bits + 40 ms
telegram = 04 13 10 27 00 00

[slave]
name = broken
primary = 3
id = 33333333
baud = 9600
parity = none
reaction = 11 bits + 40 ms
fault = badchecksum
telegram = 04 13 10 27 00 00
)";

const QColor kBlack(0, 0, 0), kBlue(0, 0, 255), kGreen(0, 128, 0);
using mstest::SimProcess;

class SnifferEndToEnd : public mstest::EndToEndTest {
  protected:
    // Starts the sniffer with the gap selector at 15 ms and presses "STOP" once meter 1
    // has been heard three times (or after 20 s).
    void sniffUntilMeter1HeardThreeTimes() {
        QComboBox* selector = window->gapSelector();
        bool selectorShown = false;
        QTimer stopper;
        QElapsedTimer elapsed;
        elapsed.start();
        QObject::connect(&stopper, &QTimer::timeout, [&] {
            if (!selectorShown && selector->isVisible()) {
                selectorShown = true;
                EXPECT_EQ(selector->currentText(), "30");
                selector->setCurrentText("15");
            }
            int heard = 0;
            for (const auto& slave : state.SlaveList)
                heard += slave.Secondary_Addresss == "11111111";
            if (heard >= 3 || elapsed.elapsed() > 20000) {
                stopper.stop();
                window->button("STOP")->click();
            }
        });
        stopper.start(5);
        from = window->feature<ms::TraceFeature>()->pane()->lineCount();
        window->action("SNIFFER Mode")->trigger();
        EXPECT_TRUE(selectorShown);
        EXPECT_FALSE(selector->isVisible());
        EXPECT_FALSE(state.snifferFlag);
    }

    // What the lines and lists show after a run over either link.
    void expectMetersHeard() {
        const auto lines = traceLines(from);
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
                acks += text == "Rx: E5";
                dataFromMeter1 += text.startsWith("Rx: 68 15 15 68 08 01 ");
            } else {
                EXPECT_EQ(color, kBlack) << text.toStdString();
            }
        }
        EXPECT_GE(master, 6);
        EXPECT_GE(acks, 2);
        // Every data answer of meter 1 is a slave entry; meter 3's are never kept.
        int keptMeter1 = 0;
        for (const auto& slave : state.SlaveList) {
            EXPECT_NE(slave.Primary_Addresss, 3);
            keptMeter1 += slave.Secondary_Addresss == "11111111";
        }
        EXPECT_GE(keptMeter1, 3);
        EXPECT_EQ(keptMeter1, dataFromMeter1);
        const auto count = static_cast<int>(state.SlaveList.size());
        EXPECT_EQ(window->label(ms::Label::slavefound)->text(), QString::number(count));
        EXPECT_EQ(window->feature<ms::SlaveListsView>()->slaveGrid()->rowCount(), count);
        EXPECT_TRUE(window->action("Export Configuration Document")->isEnabled());
        EXPECT_TRUE(window->action("Delete Slave")->isEnabled());
        EXPECT_FALSE(state.projectSaved);
        EXPECT_TRUE(prompter->texts().isEmpty()) << prompter->texts().join("|").toStdString();
    }

    QStringList simLog() const {
        QFile f(dir.path() + "/sim.log");
        if (!f.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    }

    int from = 0;
};

TEST_F(SnifferEndToEnd, OverThePseudoTerminal) {
    const QString port = dir.path() + "/ports/bus";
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
    for (const QString& line : simLog())
        if (line.contains(function)) functions << line.section(' ', -1);
    EXPECT_EQ(functions, (QStringList{"31", "33", "31"}));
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
        if (!state.connected)
            connectThroughDialog([&](ms::TFormTCP& dialog) {
                dialog.findChild<QComboBox*>("ComList")->setEditText(port);
            });
        ASSERT_TRUE(state.connected);
        QTimer stopper;
        QObject::connect(&stopper, &QTimer::timeout, [&] {
            if (window->feature<ms::TraceFeature>()->pane()->lineCount() < from + 4) return;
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
        for (const auto& line : lines) EXPECT_NE(line.first, "--Sniffer Mode Closed ! !--");
    }
}

}  // namespace
