// The QD4091's serial link as the program opens it, over a real pseudo-terminal whose far
// end the test plays, driven by the core's exchanges; and the port list.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "LinkTestSupport.h"
#include "bus/Bus.h"
#include "bus/Frames.h"
#include "link/BusLink.h"
#include "link/ListComPorts.h"
#include "link/TermiosSerialLink.h"

namespace {

using linktest::PtyPair;
using linktest::RealClock;
using linktest::RecordingHost;

class SerialLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty.ok());
        ms::LinkFailure failure;
        opened = ms::OpenLink({ms::LinkKind::Com, pty.slavePath(), {}, 0}, {}, failure);
        ASSERT_TRUE(opened) << ms::FailureText(failure);
        bus.attach(opened.get());
        state.operationFlag = true;
    }

    ms::ByteStream& link() { return *opened->stream(); }

    PtyPair pty;
    std::unique_ptr<ms::BusLink> opened;
    ms::AppState state;
    RealClock clock;
    RecordingHost host;
    ms::Bus bus{state, clock, host};
};

TEST_F(SerialLinkTest, InitHardwareWritesTheSixByteCommand) {
    bus.InitHardware(4, 2);
    EXPECT_EQ(pty.receive(6), (ms::Bytes{0xA5, 0x5A, 0x84, 0x03, 0x01, 0x87}));
    bus.InitHardware(9, 1);
    EXPECT_EQ(pty.receive(6), (ms::Bytes{0xA5, 0x5A, 0x84, 0x07, 0x02, 0x8C}));
}

TEST_F(SerialLinkTest, ExchangeCollectsAnAnswerArrivingInPieces) {
    // A 30-byte answer in two pieces 40 ms apart is one answer; the frame sent arrives.
    ms::Bytes answer{0x68, 0x18, 0x18, 0x68, 0x08, 0x05, 0x72};
    answer.resize(28, 0x11);
    answer.push_back(0x00);
    answer.push_back(0x16);
    QTimer::singleShot(30, [&] { pty.send(ms::Bytes(answer.begin(), answer.begin() + 12)); });
    QTimer::singleShot(70, [&] { pty.send(ms::Bytes(answer.begin() + 12, answer.end())); });
    ASSERT_TRUE(bus.RawExchange(ms::ReqUd2(5)));
    EXPECT_EQ(bus.answerBuffer(), answer);
    EXPECT_EQ(pty.receive(5), (ms::Bytes{0x10, 0x7B, 0x05, 0x80, 0x16}));

    QTimer::singleShot(20, [&] { pty.send({0xE5}); });
    ASSERT_EQ(bus.SendToLink(ms::SndNke(5)), ms::WriteResult::Ok);
    ASSERT_TRUE(bus.ReceiveAnswer());
    EXPECT_EQ(bus.receivedFrame(), ms::Bytes{0xE5});
}

TEST_F(SerialLinkTest, KnowsItLeadsToAPseudoTerminal) {
    // The answer timing's allowances depend on it.
    EXPECT_EQ(link().deviceKind(), ms::SerialDeviceKind::PseudoTerminal);
    opened->close();
    EXPECT_EQ(link().deviceKind(), ms::SerialDeviceKind::Device);
}

TEST_F(SerialLinkTest, DiscardInputDropsWhatIsWaiting) {
    pty.send({1, 2, 3});
    ASSERT_TRUE(QTest::qWaitFor([&] { return link().bytesWaiting() == 3; }, 2000));
    link().discardInput();
    EXPECT_EQ(link().bytesWaiting(), 0);
}

TEST_F(SerialLinkTest, FarEndGoneClosesThePortOnce) {
    pty.closeMaster();
    EXPECT_TRUE(QTest::qWaitFor([&] { return link().bytesWaiting() == -1; }, 3000));
    EXPECT_FALSE(opened->isOpen());
    std::uint8_t byte = 0;
    EXPECT_EQ(link().read(&byte, 1), 0);
    EXPECT_EQ(link().write(&byte, 1), ms::WriteResult::Rejected);
}

TEST(SerialLink, ClosedOrMissingDevice) {
    ms::LinkFailure failure;
    EXPECT_FALSE(ms::OpenLink({ms::LinkKind::Com, "/nonexistent/ttyMeterscope", {}, 0}, {}, failure));
    EXPECT_EQ(failure.error, ms::LinkError::DeviceNotOpened);
    EXPECT_EQ(ms::FailureText(failure),
              "cannot open the serial device /nonexistent/ttyMeterscope (No such file or directory)");
    ms::TermiosSerialLink port;
    EXPECT_EQ(port.bytesWaiting(), -1);
    EXPECT_FALSE(port.isOpen());
    const std::uint8_t frame[] = {0x10, 0x40, 0xFF, 0x3F, 0x16};
    EXPECT_EQ(port.write(frame, 5), ms::WriteResult::Rejected);
    port.discardInput();
    port.discardOutput();
}

TEST(ListComPorts, TakesLiveLinksOfTheVirtualFolder) {
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString live = dir.filePath("bus1");
    const QString dead = dir.filePath("gone");
    const QString log = dir.filePath("sim.log");
    const QString logLink = dir.filePath("log-link");
    ASSERT_TRUE(QFile::link(QString::fromStdString(pty.slavePath()), live));
    ASSERT_TRUE(QFile::link(dir.filePath("nothing-here"), dead));
    QFile logFile(log);
    ASSERT_TRUE(logFile.open(QIODevice::WriteOnly));
    logFile.write("12 from-pc serial 10 40 FF 3F 16\n");
    logFile.close();
    ASSERT_TRUE(QFile::link(log, logLink));
    const QStringList ports = ms::ListComPorts(dir.path());
    EXPECT_TRUE(ports.contains(live));
    EXPECT_FALSE(ports.contains(dead));
    EXPECT_FALSE(ports.contains(log));
    EXPECT_FALSE(ports.contains(logLink));
    EXPECT_EQ(ports.count(live), 1);
    EXPECT_FALSE(ms::ListComPorts(dir.path() + "/missing").contains(live));
}

}  // namespace
