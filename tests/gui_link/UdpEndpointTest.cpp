// The UDP endpoint over real loopback: the program's endpoint on 127.0.0.1, a scripted
// device on 127.0.0.2 (same port), strangers elsewhere.
#include <gtest/gtest.h>

#include <QNetworkDatagram>
#include <QTest>
#include <QUdpSocket>
#include <atomic>
#include <thread>

#include "AttachedLink.h"
#include "LinkTestSupport.h"
#include "bus/Bus.h"
#include "link/QtUdpEndpoint.h"

namespace {

using linktest::RealClock;
using linktest::RecordingHost;

ms::Bytes bytesOf(const QByteArray& data) { return ms::Bytes(data.begin(), data.end()); }

// The Ethernet master as far as the tests need it: records every datagram and answers
// with a fixed reply.
class FakeDevice {
public:
    explicit FakeDevice(quint16 port) {
        bound = socket.bind(QHostAddress("127.0.0.2"), port);
        QObject::connect(&socket, &QUdpSocket::readyRead, [this] {
            while (socket.hasPendingDatagrams()) {
                const QNetworkDatagram d = socket.receiveDatagram();
                received.push_back(d.data());
                if (!reply.isEmpty()) socket.writeDatagram(reply, d.senderAddress(), d.senderPort());
            }
        });
    }
    bool bound = false;
    QByteArray reply = "Done";
    std::vector<QByteArray> received;
    QUdpSocket socket;
};

class UdpEndpointTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(port, 0);
        ASSERT_TRUE(device.bound);
        ASSERT_TRUE(endpoint.activate());
        attached.use(bus, ms::LinkKind::Udp, nullptr, &endpoint);
        state.link.ipAddress = "127.0.0.2";
        const int octets[4] = {127, 0, 0, 2};
        for (int i = 0; i < 4; ++i) state.link.ip[i] = octets[i];
    }

    quint16 port = linktest::FreeLoopbackPort();
    FakeDevice device{port};
    ms::AppState state;
    ms::QtUdpEndpoint endpoint{state.snifferFlag, {QHostAddress("127.0.0.1"), port, port}};
    RealClock clock;
    RecordingHost host;
    ms::Bus bus{state, clock, host};
    mstest::AttachedLink attached;
};

TEST_F(UdpEndpointTest, InitHardwareSendsTwoOrThreeCommands) {
    const QByteArray setting("\x00\x00\x96\x00\x2C\x03", 6);
    struct Case {
        bool sniffer;
        std::vector<QByteArray> datagrams;
    };
    const Case cases[] = {
        {false, {"Korvex_S_M=" + setting, "Korvex_F_M=1"}},
        {true, {"Korvex_S_M=" + setting, "Korvex_S_S=" + setting, "Korvex_F_M=3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sniffer ? "sniffer" : "master");
        device.received.clear();
        host.messages.clear();
        state.snifferFlag = c.sniffer;
        bus.InitHardware(9, 1);
        EXPECT_EQ(device.received, c.datagrams);
        EXPECT_TRUE(host.messages.empty());
        EXPECT_FALSE(state.operationFlag);
    }
}

TEST_F(UdpEndpointTest, AnswerMustStartWithDone) {
    struct Case {
        QByteArray reply;
        bool fails;
    };
    const Case cases[] = {{"Done and more", false}, {"done", true}, {"Don", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply.toStdString());
        device.reply = c.reply;
        host.messages.clear();
        bus.InitHardware(4, 2);
        EXPECT_EQ(host.texts(), c.fails ? std::vector<std::string>{"Error in Init M-Bus Analyzer Ethernet!"}
                                        : std::vector<std::string>{});
    }
}

TEST_F(UdpEndpointTest, TakesOnlyTheDevicesDatagrams) {
    QUdpSocket stranger;
    ASSERT_TRUE(stranger.bind(QHostAddress("127.0.0.3"), 0));
    device.reply.clear();
    const std::uint8_t frame[] = {0x10, 0x7B, 0x05, 0x80, 0x16};
    ASSERT_TRUE(bus.SendUdpDatagram(frame, 5));
    ASSERT_TRUE(QTest::qWaitFor([&] { return device.received.size() == 1; }, 2000));
    EXPECT_EQ(bytesOf(device.received[0]), ms::Bytes(frame, frame + 5));
    // The stranger's datagram comes first; had it been taken, the device's one that
    // follows would find nobody awaiting it.
    stranger.writeDatagram(QByteArray("\xE5", 1), QHostAddress("127.0.0.1"), port);
    QTest::qWait(50);
    EXPECT_FALSE(endpoint.slot().ready());
    device.socket.writeDatagram(QByteArray("\x68\x03", 2), QHostAddress("127.0.0.1"), port);
    ASSERT_TRUE(QTest::qWaitFor([&] { return endpoint.slot().ready(); }, 2000));
    EXPECT_EQ(endpoint.slot().take(), (ms::Bytes{0x68, 0x03}));
}

TEST_F(UdpEndpointTest, UnaskedDatagramIsDroppedUnlessSniffing) {
    const std::uint8_t frame[] = {0x10, 0x40, 0xFF, 0x3F, 0x16};
    device.reply.clear();
    ASSERT_TRUE(endpoint.sendTo("127.0.0.2", 502, frame, 5));  // sets the device address
    ASSERT_TRUE(QTest::qWaitFor([&] { return device.received.size() == 1; }, 2000));
    device.socket.writeDatagram(QByteArray("\xE5", 1), QHostAddress("127.0.0.1"), port);
    QTest::qWait(50);
    EXPECT_FALSE(endpoint.slot().ready());
    state.snifferFlag = true;
    device.socket.writeDatagram(QByteArray("\xE5", 1), QHostAddress("127.0.0.1"), port);
    EXPECT_TRUE(QTest::qWaitFor([&] { return endpoint.slot().ready(); }, 2000));
}

// The answer to a request the wait gave up on may still come; it must never be taken for
// the answer to the next request, however close before that request it arrives.
TEST_F(UdpEndpointTest, ALateAnswerIsNeverTakenForTheNextRequest) {
    const std::uint8_t request[] = {0x10, 0x7B, 0x05, 0x80, 0x16};
    device.reply.clear();
    ASSERT_TRUE(bus.SendUdpDatagram(request, 5));  // the device is the expected sender now
    ASSERT_TRUE(QTest::qWaitFor([&] { return device.received.size() == 1; }, 2000));
    state.operationFlag = true;
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        const auto n = static_cast<char>(round);
        // The device answers this request with B; A, the late answer to the one before,
        // reaches the endpoint just before this request goes out.
        device.reply = QByteArray("\x68\xBB") + n;
        device.socket.writeDatagram(QByteArray("\x68\xAA") + n, QHostAddress("127.0.0.1"), port);
        ASSERT_TRUE(bus.RawExchange(ms::Bytes(request, request + 5)));
        EXPECT_EQ(bus.answerBuffer(), (ms::Bytes{0x68, 0xBB, static_cast<std::uint8_t>(round)}));
    }
    state.operationFlag = false;
}

// Deliveries racing the arming of the next request: whatever order the two threads take,
// a datagram either answers the request (and is the one marked ready) or came before it
// (and the request does not see it). A mark left over from before the request would show
// as ready while the request still awaits its answer.
TEST(DatagramSlot, ArmingAndDeliveryNeverLeaveAnEarlierDatagramReady) {
    ms::DatagramSlot slot;
    slot.setExpectedSender("127.0.0.2");
    std::atomic<int> go{0}, done{0};
    std::atomic<bool> quit{false};
    std::thread listener([&] {
        for (int seen = 0; !quit;) {
            if (go.load() == seen) {
                std::this_thread::yield();
                continue;
            }
            seen = go.load();
            const std::uint8_t byte = 0xE5;
            slot.deliver("127.0.0.2", &byte, 1, false);
            done.store(seen);
        }
    });
    int stale = 0;
    for (int round = 1; round <= 5000; ++round) {
        slot.armForReply();  // the previous round's answer is behind this request
        go.store(round);     // a datagram now races the next arming
        slot.armForReply();
        while (done.load() != round) std::this_thread::yield();
        // Delivered before the second arming: not awaited and not ready. After it: the
        // answer, no longer awaited and ready.
        if (slot.ready() == slot.awaiting()) ++stale;
    }
    quit = true;
    listener.join();
    EXPECT_EQ(stale, 0);
}

TEST(UdpEndpoint, RefusesToSendWhenInactiveOrToABadAddress) {
    std::atomic<bool> sniffer{false};
    ms::QtUdpEndpoint endpoint(sniffer, {QHostAddress("127.0.0.1"), 0, 0});
    const std::uint8_t byte = 0xE5;
    EXPECT_FALSE(endpoint.isActive());
    EXPECT_FALSE(endpoint.sendTo("127.0.0.2", 502, &byte, 1));
    ASSERT_TRUE(endpoint.activate());
    EXPECT_TRUE(endpoint.activate());
    EXPECT_FALSE(endpoint.sendTo("300.1.1.1", 502, &byte, 1));
    EXPECT_FALSE(endpoint.sendTo("", 502, &byte, 1));
}

TEST(UdpEndpoint, BusyPortIsReported) {
    QUdpSocket holder;
    ASSERT_TRUE(holder.bind(QHostAddress("127.0.0.1"), 0, QAbstractSocket::DontShareAddress));
    std::atomic<bool> sniffer{false};
    ms::QtUdpEndpoint endpoint(sniffer, {QHostAddress("127.0.0.1"), holder.localPort(), 0});
    QString error;
    EXPECT_FALSE(endpoint.activate(&error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(endpoint.isActive());
}

}  // namespace
