// The Ethernet link: InitHardware's commands and their "Done" test, the reply time-out,
// and the hand-over of datagrams from the endpoint.
#include <gtest/gtest.h>

#include <string>

#include "BusFixture.h"
#include "bus/Frames.h"

namespace {

using ms::Bytes;
using mstest::FakeDatagramPort;

Bytes Text(const std::string& text, const Bytes& tail = {}) {
    Bytes out(text.begin(), text.end());
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

bool IsCommand(const Bytes& datagram) { return datagram.size() > 6 && datagram[0] == 'K'; }

class Udp : public mstest::BusFixture {
protected:
    Udp() {
        use(ms::LinkKind::Udp);
        state.link.ip[0] = 127;
        state.link.ip[3] = 2;
        state.operationFlag = false;
        answerCommands(Text("Done"));
    }

    // Commands get `answer` after 20 ms; M-Bus frames get E5 after `frameDelayMs` (< 0: none).
    void answerCommands(Bytes answer, std::string sender = "127.0.0.2", std::int64_t frameDelayMs = -1) {
        datagrams.responder = [=](const Bytes& sent) -> std::optional<FakeDatagramPort::Reply> {
            if (IsCommand(sent)) return FakeDatagramPort::Reply{20, answer, sender};
            if (frameDelayMs < 0) return std::nullopt;
            return FakeDatagramPort::Reply{frameDelayMs, {0xE5}, sender};
        };
    }

    std::vector<Bytes> sentBytes() const {
        std::vector<Bytes> out;
        for (const auto& d : datagrams.sent) out.push_back(d.bytes);
        return out;
    }

    const std::string initError = "Error in Init M-Bus Analyzer Ethernet!";
};

TEST_F(Udp, InitHardwareSendsTheCommandsOfTheFunction) {
    struct Case {
        std::uint8_t baud, parity;
        bool sniffer;
        std::vector<Bytes> expected;
    };
    const Bytes b38400odd{0x00, 0x00, 0x96, 0x00, 0x2C, 0x03};
    const Case cases[] = {
        {9, 1, false, {Text("Korvex_S_M=", b38400odd), Text("Korvex_F_M=1")}},
        {4, 2, false, {Text("Korvex_S_M=", {0x00, 0x00, 0x09, 0x60, 0x2C, 0x02}), Text("Korvex_F_M=1")}},
        {9, 1, true,
         {Text("Korvex_S_M=", b38400odd), Text("Korvex_S_S=", b38400odd), Text("Korvex_F_M=3")}},
    };
    for (const auto& c : cases) {
        datagrams.sent.clear();
        state.snifferFlag = c.sniffer;
        bus.InitHardware(c.baud, c.parity);
        EXPECT_EQ(sentBytes(), c.expected) << int(c.baud) << " sniffer " << c.sniffer;
        EXPECT_FALSE(state.operationFlag);  // set only for its own duration
    }
    for (const auto& d : datagrams.sent) {
        EXPECT_EQ(d.host, "127.0.0.2");
        EXPECT_EQ(d.port, 502);
    }
    EXPECT_TRUE(host.messages.empty());
}

TEST_F(Udp, InitHardwareNeedsDoneFromTheDevice) {
    struct Case {
        const char* name;
        Bytes answer;
        std::string sender;
        bool sendFails;
        bool ok;
    };
    const Case cases[] = {
        {"Done", Text("Done"), "127.0.0.2", false, true},
        {"Done and more bytes", Text("Done\r\n"), "127.0.0.2", false, true},
        {"lower case", Text("done"), "127.0.0.2", false, false},
        {"too short", Text("Don"), "127.0.0.2", false, false},
        {"from another sender", Text("Done"), "127.0.0.9", false, false},
        {"send fails", Text("Done"), "127.0.0.2", true, false},
    };
    for (const auto& c : cases) {
        host.messages.clear();
        datagrams.sent.clear();
        datagrams.failSends = c.sendFails;
        answerCommands(c.answer, c.sender);
        bus.InitHardware(6, 0);
        ASSERT_EQ(host.messages.size(), c.ok ? 0u : 1u) << c.name;
        if (!c.ok) {
            EXPECT_EQ(host.messages[0].text, initError);
            EXPECT_EQ(host.messages[0].kind, ms::MessageKind::Error);
            EXPECT_EQ(datagrams.sent.size(), 1u) << c.name;  // stops after the failed step
        }
    }
}

TEST_F(Udp, InitHardwareLeavesARunningOperationsFlagSet) {
    state.operationFlag = true;
    bus.InitHardware(6, 0);
    EXPECT_TRUE(state.operationFlag);
}

TEST_F(Udp, ReplyTimeOutFollowsTheBaudRateLastInitialised) {
    struct Case {
        std::uint8_t baud;
        std::int64_t replyDelay;
        bool collected;
    };
    const Case cases[] = {{1, 11990, true}, {1, 12020, false}, {2, 5990, true}, {2, 6020, false},
                          {3, 2990, true},  {3, 3020, false},  {6, 1990, true}, {6, 2020, false}};
    for (const auto& c : cases) {
        answerCommands(Text("Done"), "127.0.0.2", c.replyDelay);
        bus.InitHardware(c.baud, 0);
        state.operationFlag = true;
        bus.SendToLink(ms::ReqUd2(1));
        EXPECT_EQ(bus.ReceiveAnswer(), c.collected) << int(c.baud) << " after " << c.replyDelay;
        state.operationFlag = false;
        clock.sleepMs(20000);  // let a late reply land before the next case
    }
}

TEST_F(Udp, RawExchangeTakesTheTimeOutOfTheCurrentCombination) {
    state.current = {3, 0};
    state.replyTimeoutMs = 0;
    answerCommands(Text("Done"), "127.0.0.2", 2500);
    state.operationFlag = true;
    ASSERT_TRUE(bus.RawExchange(ms::SndNke(1)));
    EXPECT_EQ(bus.answerBuffer(), Bytes{0xE5});
    EXPECT_EQ(state.replyTimeoutMs, 3000);
}

TEST_F(Udp, ALateDatagramStaysReadyUntilTheNextSend) {
    bus.InitHardware(6, 0);
    answerCommands(Text("Done"), "127.0.0.2", 2500);
    state.operationFlag = true;
    bus.SendToLink(ms::ReqUd2(1));
    EXPECT_FALSE(bus.ReceiveAnswer());
    clock.sleepMs(1000);
    EXPECT_TRUE(datagrams.slot().ready());

    datagrams.responder = nullptr;
    bus.SendToLink(ms::ReqUd2(1));
    EXPECT_FALSE(datagrams.slot().ready());
    EXPECT_FALSE(bus.ReceiveAnswer());
}

TEST_F(Udp, AnEmptyDatagramIsNoAnswer) {
    bus.InitHardware(4, 2);
    state.operationFlag = true;
    // Alone it leaves the wait to its time-out; a real answer after it is still taken.
    for (const bool answerFollows : {false, true}) {
        datagrams.responder = [](const Bytes&) {
            return FakeDatagramPort::Reply{20, {}, "127.0.0.2"};
        };
        bus.SendToLink(ms::ReqUd2(1));
        if (answerFollows) {
            clock.at(clock.nowMs() + 60, [this] {
                const std::uint8_t ack = 0xE5;
                datagrams.slot().deliver("127.0.0.2", &ack, 1, false);
            });
        }
        EXPECT_EQ(bus.ReceiveAnswer(), answerFollows);
        EXPECT_EQ(bus.receivedFrame(), answerFollows ? Bytes{0xE5} : Bytes{});
    }
}

TEST_F(Udp, StopEndsTheWaitWithinOnePoll) {
    bus.InitHardware(1, 0);
    datagrams.responder = nullptr;
    state.operationFlag = true;
    stopAt(clock.nowMs() + 400);
    const auto start = clock.nowMs();
    bus.SendToLink(ms::ReqUd2(1));
    EXPECT_FALSE(bus.ReceiveAnswer());
    EXPECT_EQ(clock.nowMs() - start, 400);
}

TEST_F(Udp, InitHardwareTakesOnlyDoneWhileTheHardwarePassesOnBusFrames) {
    // A listening hardware passes on what it hears until it has taken the command, so bus
    // frames come before its "Done" (a bus that never pauses: one every few ms), and one
    // right after it, before the answer has been taken.
    const Bytes frames[] = {ms::SndNke(1), Bytes{0xE5}, ms::ReqUd2(1)};
    const auto pass = [&](const Bytes& frame) {
        datagrams.slot().deliver("127.0.0.2", frame.data(), frame.size(), state.snifferFlag.load());
    };
    datagrams.responder = [&](const Bytes& sent) -> std::optional<FakeDatagramPort::Reply> {
        if (!IsCommand(sent)) return std::nullopt;
        for (int i = 0; i < 3; ++i) clock.at(clock.nowMs() + 3 + 4 * i, [&, i] { pass(frames[i]); });
        // Runs just before the "Done" and puts the next frame just after it.
        clock.at(clock.nowMs() + 20, [&] { clock.at(clock.nowMs(), [&] { pass(frames[1]); }); });
        return FakeDatagramPort::Reply{20, Text("Done"), "127.0.0.2"};
    };
    for (const bool sniffer : {true, false}) {
        host.messages.clear();
        datagrams.sent.clear();
        datagrams.slot().clearQueue();
        state.snifferFlag = sniffer;
        bus.InitHardware(6, 0);
        EXPECT_TRUE(host.messages.empty()) << "sniffer " << sniffer;
        EXPECT_EQ(datagrams.sent.size(), sniffer ? 3u : 2u);
        ASSERT_TRUE(state.hardwareSetting.has_value());
        EXPECT_EQ(state.hardwareSetting->baud, 6);
        // While the sniffer listens they are kept for it, in order; otherwise dropped.
        std::vector<Bytes> kept;
        for (Bytes frame; datagrams.slot().takeQueued(frame);) kept.push_back(frame);
        if (sniffer) {
            ASSERT_EQ(kept.size(), 12u);
            EXPECT_EQ(kept[0], frames[0]);
            EXPECT_EQ(kept[1], frames[1]);
        } else {
            EXPECT_TRUE(kept.empty());
        }
    }
    // An answer that is no "Done" still fails when nothing else comes.
    answerCommands(Bytes{0xE5});
    bus.InitHardware(6, 0);
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].text, initError);
}

}  // namespace
