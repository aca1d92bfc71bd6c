// The program's window connected to the real simulator program: over its
// pseudo-terminal through the connection dialog, and over UDP loopback.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>
#include <functional>
#include <memory>

#include "AppState.h"
#include "app/AppPaths.h"
#include "app/FormMain.h"
#include "app/Prompter.h"
#include "bus/Frames.h"
#include "decode/Types.h"
#include "dialogs/FormTCP.h"
#include "link/LinkFeature.h"
#include "link/QtUdpEndpoint.h"
#include "netops/ReadSlave.h"
#include "netops/ScanCommon.h"
#include "trace/TraceFeature.h"
#include "trace/TracePane.h"
#include "LinkTestSupport.h"
#include "MainWindowTest.h"
#include "SimProcess.h"

namespace {

using mstest::SimProcess;

constexpr const char* kBusText = R"([slave]
name = test meter
primary = 5
id = 12345678
manufacturer = ABC
baud = 2400
parity = even
telegram = 0C 13 27 04 85 02
)";

const QColor kBlue(0, 0, 255), kGreen(0, 128, 0), kBlack(0, 0, 0);

class SimEndToEndTest : public mstest::EndToEndTest {
protected:
    // The simulator of kBusText on a pseudo-terminal at `link`, and the program's window.
    void startOnPty() {
        link = dir.path() + "/ports/bus1";
        sim = std::make_unique<SimProcess>(dir.path(), kBusText, QStringList{"--pty-link", link});
        ASSERT_TRUE(sim->started());
        ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(link); }, 5000));
        openProgramWindow();
        window->action("Connection")->setEnabled(true);
    }

    QString link;
    std::unique_ptr<SimProcess> sim;

    // SND_NKE and a read of the slave at address 5, as the bus operations do them.
    void exchangeWithSlave5() {
        ms::Bus& bus = window->bus();
        ms::OperationScope scope(bus);
        ASSERT_TRUE(scope);
        state.operationFlag = true;
        const int before = window->feature<ms::TraceFeature>()->pane()->lineCount();
        EXPECT_TRUE(ms::SendExpectingAck(bus, ms::SndNke(5)));
        ms::TSlaveM_bus slave;
        slave.Primary_Addresss = 5;
        slave.BaudRate = 4;  // the meter's own setting: 2400 bps EVEN
        slave.parity = 2;
        EXPECT_TRUE(ms::ReadSlavePrimary(bus, slave));
        state.operationFlag = false;
        auto lines = traceLines();
        lines.erase(lines.begin(), lines.begin() + before);
        ASSERT_GE(lines.size(), 5u);
        EXPECT_EQ(lines[0], std::make_pair(QString("Tx: 10 40 05 45 16"), kBlue));
        EXPECT_EQ(lines[1], std::make_pair(QString("Rx: E5"), kGreen));
        EXPECT_EQ(lines[2], std::make_pair(QString("--Scan slave Primary Address 5--"), kBlack));
        EXPECT_EQ(lines[3], std::make_pair(QString("Tx: 10 5B 05 60 16"), kBlue));
        EXPECT_TRUE(lines[4].first.startsWith("Rx: 68 15 15 68 08 05 72 78 56 34 12 "))
            << lines[4].first.toStdString();
        EXPECT_EQ(lines[4].second, kGreen);
    }
};

TEST_F(SimEndToEndTest, SerialConnectInitialisesAndExchangesFrames) {
    ASSERT_NO_FATAL_FAILURE(startOnPty());

    connectThroughDialog([&](ms::TFormTCP& dialog) {
        dialog.findChild<QComboBox*>("ComList")->setEditText(link);
        dialog.setOrderCell(1, 1, false);
        dialog.setOrderCell(3, 4, true);  // 2400 bps EVEN
    });
    EXPECT_EQ(prompter->texts(), QStringList{"Connection Ok"});
    EXPECT_TRUE(state.connected);
    EXPECT_EQ(state.current, (ms::Combination{4, 2}));
    EXPECT_EQ(state.link.comPortName, link.toStdString());
    EXPECT_TRUE(window->action("Functions")->isEnabled());
    EXPECT_TRUE(window->action("Send Custom String...")->isEnabled());
    EXPECT_FALSE(window->action("Read Slave by Primary Address")->isEnabled());  // no slave listed
    EXPECT_EQ(window->statusPanel(0)->text(), "Connection State: Connected");
    EXPECT_TRUE(sim->logged("from-pc serial A5 5A 84 03 01 87"));

    exchangeWithSlave5();

    // "Update" reopens the port and initialises the hardware again; with a slave in a
    // list the slave commands become usable.
    prompter->clear();
    state.SlaveList.emplace_back();
    connectThroughDialog([&](ms::TFormTCP& dialog) {
        EXPECT_EQ(dialog.findChild<QPushButton*>("Button1")->text(), "Update");
        EXPECT_EQ(dialog.findChild<QComboBox*>("ComList")->currentText(), link);
        dialog.setOrderCell(2, 6, true);  // 9600 bps ODD comes before 2400 EVEN
    });
    EXPECT_EQ(prompter->texts(), QStringList{"Connection Ok"});
    EXPECT_TRUE(sim->logged("from-pc serial A5 5A 84 05 02 8A"));
    EXPECT_TRUE(window->action("Read Slave by Primary Address")->isEnabled());
    EXPECT_TRUE(window->action("Send Application Reset to all")->isEnabled());

    window->action("Disconnect")->trigger();
    EXPECT_FALSE(state.connected);
    EXPECT_FALSE(window->feature<ms::LinkFeature>()->connection().isOpen());
    EXPECT_FALSE(window->action("Functions")->isEnabled());
    EXPECT_FALSE(window->action("Send Custom String...")->isEnabled());
    EXPECT_FALSE(window->action("Read Slave by Secondary Address")->isEnabled());
    EXPECT_EQ(window->statusPanel(0)->text(), "Connection State: Disconnected");
}

// Another kind clicked in the dialog and "Close": the choice is for the next connect, the
// open link stays as it is, and the next scan sets the rate the QD4091's own way.
TEST_F(SimEndToEndTest, AKindClickedAndClosedLeavesTheOpenLinkAsItIs) {
    ASSERT_NO_FATAL_FAILURE(startOnPty());
    connectThroughDialog([&](ms::TFormTCP& dialog) {
        dialog.findChild<QComboBox*>("ComList")->setEditText(link);
        dialog.setOrderCell(1, 1, true);  // 300 bps NONE first: the meter is not there
        dialog.setOrderCell(3, 4, true);  // 2400 bps EVEN
        dialog.findChild<QComboBox*>("AnswerWindow")->setCurrentIndex(0);
    });
    ASSERT_TRUE(state.connected);
    EXPECT_TRUE(sim->logged("from-pc serial A5 5A 84 00 00 83"));
    EXPECT_FALSE(sim->logged("from-pc serial A5 5A 84 03 01 87"));

    QTimer::singleShot(0, window.get(), [&] {
        auto& dialog = window->feature<ms::LinkFeature>()->dialog();
        dialog.findChild<QRadioButton*>("RadioTcp")->click();
        dialog.findChild<QPushButton*>("Button2")->click();
    });
    window->action("Connect...")->trigger();
    EXPECT_EQ(state.linkChoice, ms::LinkKind::Tcp);
    ASSERT_NE(window->bus().link(), nullptr);
    EXPECT_EQ(window->bus().link()->kind(), ms::LinkKind::Com);
    EXPECT_TRUE(window->feature<ms::LinkFeature>()->connection().isOpen());
    EXPECT_TRUE(state.connected);

    window->action("Scan by Secondary Address")->trigger();
    EXPECT_TRUE(sim->logged("from-pc serial A5 5A 84 03 01 87"));
    ASSERT_FALSE(state.SlaveList.empty());
    EXPECT_EQ(state.SlaveList[0].Secondary_Addresss, "12345678");
    for (const auto& [text, color] : traceLines()) EXPECT_FALSE(text.startsWith("Error")) << text.toStdString();
}

TEST_F(SimEndToEndTest, ADeviceThatGoesAwayDisconnects) {
    ASSERT_NO_FATAL_FAILURE(startOnPty());
    state.SlaveList.emplace_back();
    connectThroughDialog([&](ms::TFormTCP& dialog) {
        dialog.findChild<QComboBox*>("ComList")->setEditText(link);
    });
    ASSERT_TRUE(state.connected);
    const int before = static_cast<int>(traceLines().size());

    sim->stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !state.connected; }, 5000));
    EXPECT_EQ(window->statusPanel(0)->text(), "Connection State: Disconnected");
    EXPECT_FALSE(window->action("Functions")->isEnabled());
    EXPECT_FALSE(window->action("Send Custom String...")->isEnabled());
    EXPECT_FALSE(window->action("Read Slave by Primary Address")->isEnabled());
    EXPECT_TRUE(window->action("Connect...")->isEnabled());
    const auto lines = traceLines(before);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].first.startsWith("Error: Connection lost, the serial device ")) << lines[0].first.toStdString();
    EXPECT_EQ(lines[0].second, QColor(255, 0, 0));
}

TEST_F(SimEndToEndTest, FailedConnectLeavesFunctionsDisabled) {
    openProgramWindow();
    connectThroughDialog([&](ms::TFormTCP& dialog) {
        dialog.findChild<QComboBox*>("ComList")->setEditText(dir.path() + "/ports/none");
    });
    EXPECT_EQ(prompter->texts(), QStringList{"Error ! Connection failure"});
    EXPECT_FALSE(state.connected);
    EXPECT_FALSE(window->action("Functions")->isEnabled());
    EXPECT_EQ(window->statusPanel(0)->text(), "Connection State: Disconnected");
}

TEST_F(SimEndToEndTest, UdpConnectInitialisesAndExchangesFrames) {
    const quint16 port = linktest::FreeLoopbackPort();
    ASSERT_NE(port, 0);
    const QString portText = QString::number(port);
    sim = std::make_unique<SimProcess>(dir.path(), kBusText,
                                       QStringList{"--udp", "127.0.0.2:" + portText, "--udp-peer", "127.0.0.1"});
    ASSERT_TRUE(sim->started());
    qputenv("METERSCOPE_UDP_BIND", "127.0.0.1");
    qputenv("METERSCOPE_UDP_PORT", portText.toUtf8());
    openProgramWindow();
    qunsetenv("METERSCOPE_UDP_BIND");
    qunsetenv("METERSCOPE_UDP_PORT");

    // The simulator's UDP side is up once it answers.
    connectThroughDialog([&](ms::TFormTCP& dialog) {
        dialog.findChild<QRadioButton*>("RadioEthernet")->click();
        const char* octets[4] = {"127", "0", "0", "2"};
        for (int i = 0; i < 4; ++i)
            dialog.findChild<QLineEdit*>(qPrintable(QString("EditIp%1").arg(i + 1)))->setText(octets[i]);
    });
    ms::DatagramPort* udp = window->bus().datagramPort();
    ASSERT_NE(udp, nullptr);
    EXPECT_TRUE(udp->isActive());
    EXPECT_TRUE(state.connected);
    EXPECT_EQ(state.link.ipAddress, "127.0.0.2");
    EXPECT_TRUE(prompter->texts().isEmpty()) << prompter->texts().join("|").toStdString();
    EXPECT_TRUE(sim->logged("from-pc udp 4B 6F 72 76 65 78 5F 53 5F 4D 3D 00 00 01 2C 2C 00"));
    EXPECT_TRUE(sim->logged("from-pc udp 4B 6F 72 76 65 78 5F 46 5F 4D 3D 31"));
    EXPECT_TRUE(window->action("Functions")->isEnabled());

    // The meter runs at 2400 EVEN; the first ticked combination (300 NONE) is replaced.
    state.snifferFlag = true;
    window->bus().InitHardware(4, 2);
    state.snifferFlag = false;
    EXPECT_TRUE(sim->logged("from-pc udp 4B 6F 72 76 65 78 5F 53 5F 53 3D 00 00 09 60 2C 02"));
    EXPECT_TRUE(sim->logged("from-pc udp 4B 6F 72 76 65 78 5F 46 5F 4D 3D 33"));
    window->bus().InitHardware(4, 2);
    state.current = {4, 2};
    exchangeWithSlave5();

    // A datagram from another sender while a reply is awaited is not taken.
    QUdpSocket stranger;
    ASSERT_TRUE(stranger.bind(QHostAddress("127.0.0.3"), 0));
    udp->slot().armForReply();
    stranger.writeDatagram(QByteArray("Done"), QHostAddress("127.0.0.1"), port);
    QTest::qWait(50);
    EXPECT_FALSE(udp->slot().ready());
}

}  // namespace
