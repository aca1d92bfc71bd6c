// Collecting an answer on a COM link, on a clock that moves only when the bus sleeps.
#include <gtest/gtest.h>

#include "BusFixture.h"
#include "bus/Frames.h"

namespace {

using ms::Bytes;
using mstest::BusFixture;

class Collect : public BusFixture {};

Bytes Sequence(int count) {
    Bytes bytes(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    return bytes;
}

TEST_F(Collect, FirstByteMustComeWithin2000ms) {
    struct Case {
        std::int64_t arrival;  // -1: nothing arrives
        bool collected;
        std::int64_t endMs;
    };
    // A lone E5 is taken one poll after it arrives plus 110 ms of silence.
    const Case cases[] = {{500, true, 610}, {2010, true, 2120}, {2011, false, 2010}, {-1, false, 2010}};
    for (const auto& c : cases) {
        mstest::ManualClock clk;
        mstest::ScriptedSerialPort serial{clk};
        ms::Bus b{state, clk, host};
        mstest::AttachedLink attached;
        attached.use(b, ms::LinkKind::Com, &serial);
        if (c.arrival >= 0) serial.arrive(c.arrival, {0xE5});
        EXPECT_EQ(b.ReceiveAnswer(), c.collected) << "arrival " << c.arrival;
        EXPECT_EQ(clk.nowMs(), c.endMs) << "arrival " << c.arrival;
        EXPECT_EQ(b.receivedFrame(), c.collected ? Bytes{0xE5} : Bytes{});
    }
}

TEST_F(Collect, SilenceOfMoreThan110msEndsTheAnswer) {
    struct Case {
        int gapMs;
        std::size_t collected;
    };
    const Case cases[] = {{100, 3}, {110, 3}, {120, 1}};
    for (const auto& c : cases) {
        mstest::ManualClock clk;
        mstest::ScriptedSerialPort serial{clk};
        ms::Bus b{state, clk, host};
        mstest::AttachedLink attached;
        attached.use(b, ms::LinkKind::Com, &serial);
        serial.arrive(100, {1, 2, 3}, c.gapMs);
        ASSERT_TRUE(b.ReceiveAnswer());
        EXPECT_EQ(b.receivedFrame().size(), c.collected) << "gap " << c.gapMs;
    }
}

TEST_F(Collect, StopsAt261WaitingBytesAndLeavesTheRestForTheNextCollection) {
    port.arrive(100, Sequence(300), 1);
    ASSERT_TRUE(bus.ReceiveAnswer());
    EXPECT_EQ(bus.receivedFrame().size(), 261u);
    EXPECT_EQ(bus.receivedFrame().back(), 260 % 256);

    ASSERT_TRUE(bus.ReceiveAnswer());
    EXPECT_EQ(bus.receivedFrame().size(), 39u);
    EXPECT_EQ(bus.receivedFrame().front(), 261 % 256);
}

TEST_F(Collect, A260ByteAnswerIsReadWhole) {
    port.arrive(100, Sequence(260), 1);
    ASSERT_TRUE(bus.ReceiveAnswer());
    EXPECT_EQ(bus.receivedFrame(), Sequence(260));
}

TEST_F(Collect, ClosedPortWaitsUntilTheFlagIsCleared) {
    port.open = false;
    stopAt(5000);
    EXPECT_FALSE(bus.ReceiveAnswer());
    EXPECT_EQ(clock.nowMs(), 5000);
}

TEST_F(Collect, StopEndsTheFirstByteWaitWithinOnePoll) {
    stopAt(300);
    EXPECT_FALSE(bus.ReceiveAnswer());
    EXPECT_EQ(clock.nowMs(), 300);
}

TEST_F(Collect, StopDuringAnAnswerReceiveReturnsWhatWaitsRawExchangeReadsNothing) {
    port.arrive(100, {0x68, 0x10, 0x10}, 20);
    stopAt(130);
    ASSERT_TRUE(bus.ReceiveAnswer());
    EXPECT_EQ(bus.receivedFrame(), (Bytes{0x68, 0x10}));

    state.operationFlag = true;
    port.input.clear();
    port.arrive(clock.nowMs() + 50, {0x68, 0x10, 0x10}, 20);
    stopAt(clock.nowMs() + 80);
    EXPECT_FALSE(bus.RawExchange(ms::ReqUd2(1)));
    EXPECT_TRUE(bus.answerBuffer().empty());
    EXPECT_FALSE(port.input.empty());  // left in the port, not read
}

TEST_F(Collect, RawExchangeWithTheFlagClearSendsAndReturnsAtOnce) {
    state.operationFlag = false;
    port.arrive(10, {0xE5});
    EXPECT_FALSE(bus.RawExchange(ms::SndNke(3)));
    EXPECT_EQ(clock.nowMs(), 0);
    EXPECT_EQ(port.written, std::vector<Bytes>{ms::SndNke(3)});
}

TEST_F(Collect, RawExchangeIgnoresWriteErrorsAndFillsOnlyTheAnswerBuffer) {
    port.rejectWrites = true;
    port.arrive(50, {0xE5});
    ASSERT_TRUE(bus.RawExchange(ms::SndNke(3)));
    EXPECT_EQ(bus.answerBuffer(), Bytes{0xE5});
    EXPECT_TRUE(bus.receivedFrame().empty());
}

TEST_F(Collect, SendToLinkReportsARejectedWrite) {
    EXPECT_EQ(bus.SendToLink(ms::ReqUd2(1)), ms::WriteResult::Ok);
    port.rejectWrites = true;
    EXPECT_EQ(bus.SendToLink(ms::ReqUd2(1)), ms::WriteResult::Rejected);
    ms::Bus unlinked{state, clock, host};
    EXPECT_EQ(unlinked.SendToLink(ms::ReqUd2(1)), ms::WriteResult::Rejected);
}

TEST_F(Collect, InitHardwareOnComWritesTheSixBytesAndWaitsForNothing) {
    struct Case {
        std::uint8_t baud, parity;
        Bytes expected;
    };
    const Case cases[] = {
        {4, 2, {0xA5, 0x5A, 0x84, 0x03, 0x01, 0x87}},
        {1, 0, {0xA5, 0x5A, 0x84, 0x00, 0x00, 0x83}},
        {9, 1, {0xA5, 0x5A, 0x84, 0x07, 0x02, 0x8C}},
        {8, 2, {0xA5, 0x5A, 0x84, 0x06, 0x01, 0x8A}},
    };
    port.rejectWrites = true;  // ignored
    for (const auto& c : cases) {
        port.written.clear();
        bus.InitHardware(c.baud, c.parity);
        EXPECT_EQ(port.written, std::vector<Bytes>{c.expected}) << int(c.baud) << "/" << int(c.parity);
    }
    EXPECT_EQ(clock.nowMs(), 0);
    EXPECT_TRUE(host.messages.empty());
}

TEST_F(Collect, PauseKeepsItsLengthAndTheWindowLive) {
    bus.pause(2000);
    EXPECT_EQ(clock.nowMs(), 2000);
    EXPECT_GE(host.messagePumps, 200);
    bus.pause(15);
    EXPECT_EQ(clock.nowMs(), 2015);
}

TEST_F(Collect, TraceWritesTheLineAndLetsMessagesRun) {
    bus.trace("Rx: E5", ms::TraceColor::Green);
    EXPECT_EQ(host.trace, (std::vector<mstest::TraceLine>{{"Rx: E5", ms::TraceColor::Green}}));
    EXPECT_EQ(host.messagePumps, 1);
}

TEST_F(Collect, OnlyOneOperationAtATime) {
    {
        ms::OperationScope first(bus);
        ASSERT_TRUE(first);
        EXPECT_TRUE(bus.operationRunning());
        ms::OperationScope second(bus);
        EXPECT_FALSE(second);
        EXPECT_TRUE(bus.operationRunning());  // the refused scope does not release the first
    }
    EXPECT_FALSE(bus.operationRunning());
    EXPECT_TRUE(ms::OperationScope(bus).acquired());
}

}  // namespace
