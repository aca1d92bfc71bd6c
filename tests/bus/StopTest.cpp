// "STOP": the operation flag always; the sniffer closed, over UDP with the hardware
// returned to its master function first.
#include <gtest/gtest.h>

#include <string>

#include "BusFixture.h"
#include "netops/Stop.h"

namespace {

using ms::Bytes;
using mstest::FakeDatagramPort;

class Stop : public mstest::BusFixture {};

TEST_F(Stop, EndsAnOperationAndSendsNothing) {
    state.snifferFlag = false;
    EXPECT_FALSE(ms::StopOperation(bus));
    EXPECT_FALSE(state.operationFlag);
    EXPECT_TRUE(host.trace.empty());
    EXPECT_TRUE(port.written.empty());
    EXPECT_TRUE(datagrams.sent.empty());
}

TEST_F(Stop, ClosesTheSnifferOnEitherLink) {
    for (const ms::LinkKind kind : {ms::LinkKind::Com, ms::LinkKind::Udp}) {
        use(kind);
        state.link.ip[0] = 127;
        state.link.ip[3] = 2;
        state.current = {4, 2};
        state.snifferFlag = true;
        state.operationFlag = true;
        host.trace.clear();
        datagrams.sent.clear();
        datagrams.responder = [](const Bytes&) {
            return FakeDatagramPort::Reply{20, Bytes{'D', 'o', 'n', 'e'}, "127.0.0.2"};
        };

        EXPECT_TRUE(ms::StopOperation(bus));
        EXPECT_FALSE(state.snifferFlag);
        EXPECT_FALSE(state.operationFlag);
        EXPECT_EQ(host.traceTexts(), std::vector<std::string>{"--Sniffer Mode Closed ! !--"});
        EXPECT_TRUE(port.written.empty()) << "nothing goes to a serial master";
        if (kind == ms::LinkKind::Com) {
            EXPECT_TRUE(datagrams.sent.empty());
            continue;
        }
        // 2400 bps EVEN, then the master function ('1'); no listener setting.
        ASSERT_EQ(datagrams.sent.size(), 2u);
        const std::string setting(datagrams.sent[0].bytes.begin(), datagrams.sent[0].bytes.begin() + 11);
        EXPECT_EQ(setting, "Korvex_S_M=");
        EXPECT_EQ(datagrams.sent[1].bytes, (Bytes{'K', 'o', 'r', 'v', 'e', 'x', '_', 'F', '_', 'M', '=', '1'}));
        EXPECT_TRUE(host.messages.empty());
    }
}

TEST_F(Stop, ASecondStopOnASerialPortWritesNoSecondClosingLine) {
    // The window handles the second click while the first one writes its line.
    use(ms::LinkKind::Com);
    state.snifferFlag = true;
    int clicks = 0;
    host.onMessages = [&] {
        if (++clicks == 1) {
            EXPECT_FALSE(ms::StopOperation(bus));
        }
    };
    EXPECT_TRUE(ms::StopOperation(bus));
    EXPECT_GE(clicks, 1);
    EXPECT_EQ(host.traceTexts(), std::vector<std::string>{"--Sniffer Mode Closed ! !--"});
    EXPECT_FALSE(state.snifferFlag);
    EXPECT_TRUE(port.written.empty());
}

}  // namespace
