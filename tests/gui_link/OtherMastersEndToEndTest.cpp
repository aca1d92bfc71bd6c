// The window over the masters of other makers, against the simulator program: a level
// converter on its transparent pseudo-terminal, a raw TCP gateway and an RFC 2217
// gateway, and Debian's ser2net in front of the transparent pseudo-terminal.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>
#include <set>

#include "SimProcess.h"
#include "MainWindowTest.h"
#include "Ser2Net.h"
#include "bus/Frames.h"
#include "link/LinkFeature.h"
#include "link/TcpLink.h"
#include "netops/ReadSlave.h"
#include "netops/ScanCommon.h"

namespace {

using mstest::Ser2Net;
using mstest::SimProcess;
using Line = mstest::TraceLine;

const QColor kBlue(0, 0, 255), kGreen(0, 128, 0), kRed(255, 0, 0), kNavy(0, 0, 128);
const QString kDemoBus = QStringLiteral(METERSCOPE_SOURCE_DIR "/sim/demo/demo-bus.txt");

// The demo bus's identification numbers by rate, as a secondary scan over the QD4091's
// serial side finds them.
const std::set<std::string> k2400Meters = {"4990254", "6855817", "8006491", "8420624", "12000071",
                                           "12345678", "26718590", "30100608", "44493951", "66660205"};
const std::set<std::string> kOtherRateMeters = {"3543109", "623702", "21346578"};

class OtherMastersEndToEnd : public mstest::EndToEndTest {
  protected:
    // radio: the dialog's radio button; fill sets the device or the gateway's fields.
    void connectAs(const char* radio, const std::function<void(ms::TFormTCP&)>& fill,
                   const std::vector<std::pair<int, int>>& cells = {{3, 4}},
                   const QString& answerWindow = "Standard (EN 13757-2)") {
        window->action("Connection")->setEnabled(true);
        connectThroughDialog([&](ms::TFormTCP& dialog) {
            dialog.findChild<QRadioButton*>(radio)->click();
            fill(dialog);
            dialog.findChild<QComboBox*>("AnswerWindow")->setCurrentText(answerWindow);
            for (int r = 1; r <= 8; ++r)
                for (int c = 1; c <= 3; ++c) dialog.setOrderCell(c, r, false);
            for (const auto& [c, r] : cells) dialog.setOrderCell(c, r, true);
        });
    }
    static std::function<void(ms::TFormTCP&)> gateway(std::uint16_t port) {
        return [port](ms::TFormTCP& dialog) {
            dialog.findChild<QLineEdit*>("Host")->setText("127.0.0.1");
            dialog.findChild<QLineEdit*>("TCP Port")->setText(QString::number(port));
        };
    }
    static std::function<void(ms::TFormTCP&)> device(const QString& path) {
        return [path](ms::TFormTCP& dialog) { dialog.findChild<QComboBox*>("ComList")->setEditText(path); };
    }

    // SND_NKE and a read of the 9600 bps meter at address 21, as the bus operations do them.
    void readMeter21() {
        ms::Bus& bus = window->bus();
        ms::OperationScope scope(bus);
        ASSERT_TRUE(scope);
        state.operationFlag = true;
        EXPECT_TRUE(ms::SendExpectingAck(bus, ms::SndNke(21)));
        ms::TSlaveM_bus slave;
        slave.Primary_Addresss = 21;
        slave.BaudRate = 6;
        slave.parity = 2;
        EXPECT_TRUE(ms::ReadSlavePrimary(bus, slave));
        EXPECT_EQ(slave.Secondary_Addresss, "623702");
        EXPECT_EQ(slave.Variables.size(), 3u);
        state.operationFlag = false;
    }

    std::set<std::string> scanSecondary() {
        prompter->clear();
        window->action("Scan by Secondary Address")->trigger();
        std::set<std::string> ids;
        for (const auto& s : state.SlaveList) ids.insert(s.Secondary_Addresss);
        return ids;
    }

    void expectNoRedLine(int from) {
        for (const auto& line : traceLines(from)) EXPECT_NE(line.second, kRed) << line.first.toStdString();
    }
};

TEST_F(OtherMastersEndToEnd, LevelConverterSetsThePortAndDropsTheEcho) {
    const QString port = dir.path() + "/ports/converter";
    SimProcess sim(dir.path(), kDemoBus, {"--pty-link", port, "--pty-transparent", "--echo"});
    ASSERT_TRUE(sim.started());
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(port); }, 5000));
    openProgramWindow();
    connectAs("RadioConverter", device(port), {{3, 6}});  // 9600 bps EVEN
    ASSERT_EQ(prompter->texts(), QStringList{"Connection Ok"});
    ASSERT_TRUE(state.connected);
    EXPECT_EQ(state.linkChoice, ms::LinkKind::Transparent);
    const int from = traceLines().size();
    readMeter21();
    readMeter21();
    const auto lines = traceLines(from);
    int notices = 0;
    for (const auto& line : lines) notices += line.first.contains("echoes") ? 1 : 0;
    EXPECT_EQ(notices, 1) << "once per connection";
    EXPECT_TRUE(std::count(lines.begin(), lines.end(),
                           Line("The level converter echoes what is sent; the echo is dropped", kNavy)) == 1);
    EXPECT_EQ(lines[0], Line("Tx: 10 40 15 55 16", kBlue));
    expectNoRedLine(from);
    // Nothing but bus frames went down the line: no hardware command.
    EXPECT_FALSE(sim.logged("A5 5A"));

    // The simulator gone: one red line, the disconnected state.
    sim.stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !state.connected; }, 5000));
    const auto last = traceLines().back();
    EXPECT_EQ(last.second, kRed);
    EXPECT_TRUE(last.first.startsWith("Error: Connection lost, the serial device " + port + " is gone ("))
        << last.first.toStdString();
    EXPECT_FALSE(window->action("Functions")->isEnabled());
}

TEST_F(OtherMastersEndToEnd, RawAndRfc2217GatewaysOfTheSimulator) {
    const std::uint16_t raw = Ser2Net::FreePort(), telnet = Ser2Net::FreePort();
    SimProcess sim(dir.path(), kDemoBus,
                   {"--tcp", QString("127.0.0.1:%1").arg(raw), "--tcp-rate", "9600E", "--rfc2217",
                    QString("127.0.0.1:%1").arg(telnet)});
    ASSERT_TRUE(sim.started());
    openProgramWindow();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            ms::TcpLink probe;
            return probe.open("127.0.0.1", telnet, ms::TcpLink::Mode::Raw, 200).empty();
        },
        5000));

    connectAs("RadioTcp", gateway(raw), {{3, 6}});
    ASSERT_EQ(prompter->texts(), QStringList{"Connection Ok"});
    EXPECT_EQ(state.linkChoice, ms::LinkKind::Tcp);
    int from = traceLines().size();
    readMeter21();
    expectNoRedLine(from);

    // RFC 2217 sets the gateway's rate: the 9600 bps meter answers although the gateway
    // started at 2400 bps.
    prompter->clear();
    connectAs("RadioRfc2217", gateway(telnet), {{3, 6}});
    ASSERT_EQ(prompter->texts(), QStringList{"Connection Ok"});
    EXPECT_EQ(state.linkChoice, ms::LinkKind::Rfc2217);
    from = traceLines().size();
    readMeter21();
    expectNoRedLine(from);

    // The gateway gone: one red line naming it, the disconnected state.
    sim.stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !state.connected; }, 5000));
    const auto last = traceLines().back();
    EXPECT_EQ(last, Line(QString("Error: Connection lost, the gateway 127.0.0.1:%1 is gone (the gateway closed the "
                                 "connection)")
                             .arg(telnet),
                         kRed));
}

TEST_F(OtherMastersEndToEnd, SecondaryScansThroughSer2net) {
    const QString port = dir.path() + "/ports/converter";
    SimProcess sim(dir.path(), kDemoBus, {"--pty-link", port, "--pty-transparent"});
    ASSERT_TRUE(sim.started());
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(port); }, 5000));
    openProgramWindow();
    {
        Ser2Net raw(dir.path().toStdString(), port.toStdString(), Ser2Net::Mode::Raw);
        ASSERT_TRUE(raw.started()) << raw.error();
        connectAs("RadioTcp", gateway(raw.port()), {{3, 4}});
        ASSERT_EQ(prompter->texts(), QStringList{"Connection Ok"});
        // Wildcard selections make meters collide (red lines): the result is what counts.
        EXPECT_EQ(scanSecondary(), k2400Meters);
        window->action("Disconnect")->trigger();
    }
    Ser2Net telnet(dir.path().toStdString(), port.toStdString(), Ser2Net::Mode::Rfc2217);
    ASSERT_TRUE(telnet.started()) << telnet.error();
    // 300 bps NONE, 2400 and 9600 bps EVEN: the gateway is set for each pass.
    connectAs("RadioRfc2217", gateway(telnet.port()), {{1, 1}, {3, 4}, {3, 6}});
    ASSERT_EQ(prompter->texts(), QStringList{"Connection Ok"});
    std::set<std::string> all = k2400Meters;
    all.insert(kOtherRateMeters.begin(), kOtherRateMeters.end());
    EXPECT_EQ(scanSecondary(), all);
}

}  // namespace
