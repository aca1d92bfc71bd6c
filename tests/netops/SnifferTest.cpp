// The sniffer against a scripted line and against the simulator's listener mode, on the
// virtual clock.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "../bus/TestHost.h"
#include "AppState.h"
#include "AttachedLink.h"
#include "SimBus.h"
#include "bus/Bus.h"
#include "bus/Frames.h"
#include "netops/Sniffer.h"
#include "netops/Stop.h"
#include "sim/ListeningBus.h"

namespace mstest {
namespace {

using ms::Bytes;
using ms::TraceColor;

// A long RSP_UD from a header and records, with the right L fields and check sum.
Bytes RspUd(const Bytes& records) {
    Bytes data{0x78, 0x56, 0x34, 0x12, 0x2D, 0x2C, 0x01, 0x07, 0x01, 0x00, 0x00, 0x00};
    data.insert(data.end(), records.begin(), records.end());
    return ms::LongFrame(0x08, 0x05, 0x72, data);
}

TEST(SniffedFrames, ClassifiedColouredAndChosenForStoring) {
    const Bytes header = RspUd({});
    const Bytes full = RspUd(kVolume);
    Bytes badSum = full;
    badSum[badSum.size() - 2] ^= 0x01;
    Bytes unequalL = full;
    unequalL[2] = static_cast<std::uint8_t>(unequalL[2] + 1);
    Bytes badEnd = full;
    badEnd.back() = 0x17;
    Bytes withDfc = full;  // C field 18h: still a data answer; check sum follows the C field
    withDfc[4] = 0x18;
    withDfc[withDfc.size() - 2] = static_cast<std::uint8_t>(withDfc[withDfc.size() - 2] + 0x10);
    // Length bytes that do not match the frame (the check sum does not cover them): the
    // 66-byte frame read as L = 40h is no meter.
    Bytes wrongL = ms::LongFrame(0x08, 0x05, 0x72, Bytes(57, 0x11));
    wrongL[1] = wrongL[2] = 0x40;

    struct Case {
        const char* name;
        Bytes frame;
        std::optional<std::string> prefix;  // nothing: no line
        TraceColor color;
        bool store;
    };
    const Case cases[] = {
        {"acknowledge", {0xE5}, "Rx: E5", TraceColor::Green, false},
        {"REQ_UD2", {0x10, 0x7B, 0xFE, 0x79, 0x16}, "Tx: 10 7B FE 79 16", TraceColor::Blue, false},
        {"REQ_UD1", {0x10, 0x7A, 0x01, 0x7B, 0x16}, "Tx: 10 7A 01 7B 16", TraceColor::Blue, false},
        {"SND_NKE", {0x10, 0x40, 0x01, 0x41, 0x16}, "Tx: 10 40 01 41 16", TraceColor::Blue, false},
        {"SND_UD",
         {0x68, 0x03, 0x03, 0x68, 0x53, 0xFE, 0x50, 0xA1, 0x16},
         "Tx: 68 03 03 68 53 FE 50 A1 16",
         TraceColor::Blue,
         false},
        {"Done", {'D', 'o', 'n', 'e', 0x0D}, std::nullopt, TraceColor::Black, false},
        {"short frame, unknown C",
         {0x10, 0x08, 0x01, 0x09, 0x16},
         "Error: 10 08 01 09 16",
         TraceColor::Red,
         false},
        {"lone 68h", {0x68}, "Error: 68", TraceColor::Red, false},
        {"garbage", {0x00, 0xFF, 0x42}, "Error: 00 FF 42", TraceColor::Red, false},
        {"empty", {}, "Error: ", TraceColor::Red, false},
        {"header only, 21 bytes", header, "Rx: ", TraceColor::Green, false},
        {"one record", full, "Rx: ", TraceColor::Green, true},
        {"C field 18h", withDfc, "Rx: ", TraceColor::Green, true},
        {"L fields not the length", wrongL, "Rx: ", TraceColor::Green, false},
        {"wrong check sum", badSum, "Rx: ", TraceColor::Green, false},
        {"unequal L fields", unequalL, "Rx: ", TraceColor::Green, false},
        {"wrong end byte", badEnd, "Rx: ", TraceColor::Green, false},
    };
    ASSERT_EQ(header.size(), 21u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto line = ms::DescribeSniffed(c.frame);
        ASSERT_EQ(line.has_value(), c.prefix.has_value());
        if (!line) continue;
        EXPECT_EQ(line->text.rfind(*c.prefix, 0), 0u) << line->text;
        EXPECT_EQ(line->color, c.color);
        EXPECT_EQ(line->store, c.store);
    }
}

// A serial port whose bytes arrive at given times on the virtual clock.
class TimedLine : public ms::ByteStream {
  public:
    explicit TimedLine(sim::VirtualClock& clock) : clock_(clock) {}
    void at(std::int64_t ms, Bytes bytes) {
        clock_.schedule(ms,
                        [this, bytes] { held_.insert(held_.end(), bytes.begin(), bytes.end()); });
    }
    bool isOpen() const override { return open; }
    int bytesWaiting() override {
        clock_.runDue();
        return open ? static_cast<int>(held_.size()) : -1;
    }
    int read(std::uint8_t* dst, int max) override {
        const int n = std::min(max, static_cast<int>(held_.size()));
        std::copy_n(held_.begin(), n, dst);
        held_.erase(held_.begin(), held_.begin() + n);
        return n;
    }
    ms::WriteResult write(const std::uint8_t*, int) override {
        ++writes;
        return ms::WriteResult::Ok;
    }
    void discardInput() override { held_.clear(); }
    void discardOutput() override {}

    bool open = true;
    int writes = 0;

  private:
    sim::VirtualClock& clock_;
    Bytes held_;
};

class SnifferOnTimedLine : public ::testing::Test {
  protected:
    SnifferOnTimedLine() {
        attached.use(bus, ms::LinkKind::Com, &line);
        state.connected = true;
        window.gapMs = [this] { return gap; };
        window.showGapSelector = [this] { ++selectorShown; };
    }

    // Listens until the virtual clock reaches untilMs; returns the sniffed lines.
    std::vector<std::string> listenUntil(std::int64_t untilMs) {
        host.onMessages = [this, untilMs, stopped = false]() mutable {
            if (stopped || clock.nowMs() < untilMs) return;
            stopped = true;  // one click
            ms::StopOperation(bus);
        };
        found = ms::ListenAsSniffer(bus, window);
        std::vector<std::string> out;
        for (const auto& l : host.trace)
            if (l.text.rfind("--", 0) != 0) out.push_back(l.text);
        return out;
    }

    // Bytes of `count` copies of b, one every byteMs from startMs.
    void bytesFrom(std::int64_t startMs, const Bytes& bytes, int byteMs = 1) {
        for (std::size_t i = 0; i < bytes.size(); ++i)
            line.at(startMs + static_cast<std::int64_t>(i) * byteMs, {bytes[i]});
    }

    sim::VirtualClock clock;
    TimedLine line{clock};
    ms::AppState state;
    TestHost host;
    ms::Bus bus{state, clock, host};
    ms::SnifferWindow window;
    int gap = 30;
    int selectorShown = 0;
    bool found = false;
    mstest::AttachedLink attached;
};

TEST_F(SnifferOnTimedLine, GapOfSilenceSeparatesFrames) {
    const Bytes req{0x10, 0x7B, 0x05, 0x80, 0x16};
    struct Case {
        int silenceMs;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {20, {"Tx: 10 7B 05 80 16 E5"}},
        {29, {"Tx: 10 7B 05 80 16 E5"}},
        {40, {"Tx: 10 7B 05 80 16", "Rx: E5"}},
    };
    std::int64_t t = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.silenceMs);
        host.trace.clear();
        bytesFrom(t, req);
        line.at(t + 4 + c.silenceMs, {0xE5});
        EXPECT_EQ(listenUntil(t + 400), c.lines);
        t = clock.nowMs() + 100;
    }
    EXPECT_EQ(line.writes, 0);  // a serial sniffer sends nothing, not even on STOP
    EXPECT_EQ(host.traceTexts().back(), "--Sniffer Mode Closed ! !--");
    EXPECT_FALSE(found);
}

TEST_F(SnifferOnTimedLine, TheListChangesOnlyWhenARunHeardASlave) {
    ms::TSlaveM_bus first, second;
    first.Primary_Addresss = 1;
    first.Secondary_Addresss = "11111111";
    second.Primary_Addresss = 2;
    second.Secondary_Addresss = "22222222";
    const std::vector<ms::TSlaveM_bus> before{first, second};
    state.SlaveList = before;
    state.ProjectSlaveList = {first};
    state.NumberOfSlaves = 2;

    // Traffic without a data answer: nothing changes.
    bytesFrom(100, {0x10, 0x40, 0x01, 0x41, 0x16});
    line.at(200, {0xE5});
    bytesFrom(300, RspUd({}));  // a header without records is not stored
    EXPECT_EQ(listenUntil(800).size(), 3u);
    EXPECT_FALSE(found);
    ASSERT_EQ(state.SlaveList.size(), 2u);
    EXPECT_EQ(state.SlaveList[1].Secondary_Addresss, "22222222");
    EXPECT_EQ(state.ProjectSlaveList.size(), 1u);
    EXPECT_EQ(state.NumberOfSlaves, 2);

    // A data answer replaces the list, but only when the run ends: while listening the
    // list is the one the grids show.
    const Bytes answer = RspUd(kVolume);
    bytesFrom(1000, answer);
    std::size_t listedWhileListening = 0;
    host.onLabel = [&](ms::Label label, const std::string&) {
        if (label == ms::Label::slavefound) listedWhileListening = state.SlaveList.size();
    };
    listenUntil(1600);
    EXPECT_TRUE(found);
    EXPECT_EQ(listedWhileListening, 2u);
    ASSERT_EQ(state.SlaveList.size(), 1u);
    EXPECT_EQ(state.SlaveList[0].Secondary_Addresss, "12345678");
    EXPECT_EQ(state.NumberOfSlaves, 1);
}

// A long run on a busy bus keeps the newest answers only, and says so once.
TEST_F(SnifferOnTimedLine, KeepsTheNewestAnswersWithinItsLimit) {
    std::vector<ms::TSlaveM_bus> heard;
    const Bytes answer = RspUd(kVolume);
    const std::size_t total = ms::kSniffedSlavesKept + 5;
    for (std::size_t i = 0; i < total; ++i) {
        if (i == total - 1) state.current = {6, 2};  // the newest is told apart by its rate
        EXPECT_TRUE(ms::TakeSniffedFrame(bus, answer, heard));
    }
    ASSERT_EQ(heard.size(), ms::kSniffedSlavesKept);
    EXPECT_EQ(heard.back().BaudRate, 6);
    EXPECT_EQ(state.NumberOfSlaves, static_cast<int>(ms::kSniffedSlavesKept));
    std::size_t notes = 0;
    for (const auto& l : host.trace) notes += l.text.rfind("Attention: the sniffer keeps the last", 0) == 0 ? 1 : 0;
    EXPECT_EQ(notes, 1u);
}

TEST_F(SnifferOnTimedLine, GapIsReadAnewWhileAFrameEnds) {
    bytesFrom(100, {0x10, 0x40, 0x01, 0x41, 0x16});
    line.at(140, {0xE5});
    // The selector goes from 30 to 100 while the first frame is still being collected.
    clock.schedule(110, [this] { gap = 100; });
    EXPECT_EQ(listenUntil(600), (std::vector<std::string>{"Tx: 10 40 01 41 16 E5"}));
}

TEST_F(SnifferOnTimedLine, LongRunIsCutAt261BytesAndNothingIsLost) {
    Bytes run(300);
    for (std::size_t i = 0; i < run.size(); ++i) run[i] = static_cast<std::uint8_t>(i);
    // 300 bytes without a pause: one every millisecond.
    bytesFrom(100, run);
    const auto lines = listenUntil(1000);
    ASSERT_EQ(lines.size(), 2u);
    const auto bytesIn = [](const std::string& l) { return (l.size() - l.find(": ") - 2 + 1) / 3; };
    EXPECT_EQ(lines[0].rfind("Error: 00 01 02", 0), 0u);
    EXPECT_GE(bytesIn(lines[0]), 261u);
    EXPECT_LE(bytesIn(lines[0]), 263u);
    EXPECT_EQ(bytesIn(lines[0]) + bytesIn(lines[1]), 300u);
}

TEST_F(SnifferOnTimedLine, NoFrameLongerThan10000Bytes) {
    // A burst the port hands over at once (say, after the window was busy).
    line.at(100, Bytes(25000, 0x55));
    const auto lines = listenUntil(1000);
    std::vector<std::size_t> sizes;
    for (const auto& l : lines) sizes.push_back((l.size() - l.find(": ") - 2 + 1) / 3);
    EXPECT_EQ(sizes, (std::vector<std::size_t>{10000, 10000, 5000}));
}

// Garbage without a pause, one byte a millisecond, for an hour: frames end at 261 bytes,
// nothing piles up in the port, and only the trace grows.
class GarbageLine : public ms::ByteStream {
  public:
    explicit GarbageLine(sim::VirtualClock& clock) : clock_(clock) {}
    bool isOpen() const override { return true; }
    int bytesWaiting() override {
        const auto waiting = static_cast<int>(clock_.nowMs() - taken_);
        largest = std::max(largest, waiting);
        return waiting;
    }
    int read(std::uint8_t* dst, int max) override {
        const int n = std::min(max, bytesWaiting());
        for (int i = 0; i < n; ++i) dst[i] = static_cast<std::uint8_t>((taken_ + i) * 37);
        taken_ += n;
        return n;
    }
    ms::WriteResult write(const std::uint8_t*, int) override { return ms::WriteResult::Ok; }
    void discardInput() override { taken_ = clock_.nowMs(); }
    void discardOutput() override {}
    int largest = 0;

  private:
    sim::VirtualClock& clock_;
    std::int64_t taken_ = 0;
};

TEST_F(SnifferOnTimedLine, AnHourOfGarbageStaysBounded) {
    GarbageLine garbage(clock);
    attached.use(bus, ms::LinkKind::Com, &garbage);
    constexpr std::int64_t kHourMs = 3600 * 1000;
    const auto lines = listenUntil(kHourMs);
    ASSERT_GT(lines.size(), 13000u);
    std::size_t longest = 0;
    for (const auto& l : lines) longest = std::max(longest, (l.size() - l.find(": ") - 2 + 1) / 3);
    EXPECT_LE(longest, 262u);
    EXPECT_LE(garbage.largest, 262);
    EXPECT_TRUE(state.SlaveList.empty());
}

TEST_F(SnifferOnTimedLine, ClosedPortWaitsForStop) {
    line.open = false;
    EXPECT_TRUE(listenUntil(5000).empty());
    EXPECT_GE(clock.nowMs(), 5000);
    EXPECT_EQ(selectorShown, 1);
    EXPECT_EQ(host.traceTexts(),
              (std::vector<std::string>{"--Init Sniffer Mode--", "--Sniffer Mode Closed ! !--"}));
}

TEST_F(SnifferOnTimedLine, WaitsWithoutSpinning) {
    // Idle: a look every 10 ms. While a frame ends: a look every millisecond.
    EXPECT_TRUE(listenUntil(10000).empty());
    EXPECT_LE(host.messagePumps, 1100);
}

// The simulator's second master polls three meters; one of them answers with a broken
// check sum, which is shown but not kept.
class SnifferOnListeningBus : public ::testing::Test {
  protected:
    SnifferOnListeningBus() {
        // Answers come 30 ms after a request; the gap selector at 10 tells them apart.
        model.slaves = {Reacting(Meter(1, "11111111", k2400Even), {11, 30}),
                        Reacting(Meter(2, "22222222", k9600Odd, {kEnergy}), {11, 30})};
        sim::MeterDefinition broken = Reacting(Meter(3, "33333333", k2400Even), {11, 30});
        broken.fault = sim::Fault::BadChecksum;
        model.slaves.push_back(broken);
        state.connected = true;
        state.current = k2400Even;
        state.link.ip[0] = 127;
        state.link.ip[3] = 2;
        hardware.setSnifferFlag([this] { return state.snifferFlag.load(); });
        window.gapMs = [] { return 10; };
    }

    bool listenFor(std::int64_t ms, ms::LinkKind kind) {
        attached.use(bus, kind, &hardware, &hardware);
        const std::int64_t until = clock.nowMs() + ms;
        hardware.start();
        host.onMessages = [this, until, stopped = false]() mutable {
            if (stopped || clock.nowMs() < until) return;
            stopped = true;  // one click
            ms::StopOperation(bus);
        };
        return ms::ListenAsSniffer(bus, window);
    }

    std::vector<std::string> framesHeard() const {
        std::vector<std::string> out;
        for (const auto& f : hardware.heard())
            out.push_back((f.fromMaster ? "Tx: " : "Rx: ") +
                          ms::HexBytes(f.bytes.data(), f.bytes.size()));
        return out;
    }

    sim::BusModel model;
    sim::VirtualClock clock;
    sim::ListeningBus hardware{model, clock, 50};
    ms::AppState state;
    TestHost host;
    ms::Bus bus{state, clock, host};
    ms::SnifferWindow window;
    mstest::AttachedLink attached;
};

// What the bus tells its observer, in order: frames with direction and bytes, losses.
struct RecordingObserver : ms::BusObserver {
    void frame(ms::FrameDirection direction, const Bytes& bytes, bool accepted) override {
        events.push_back({direction == ms::FrameDirection::Sent ? "sent" : direction == ms::FrameDirection::Received ? "received" : "unrecognised",
                          ms::HexBytes(bytes.data(), bytes.size()), accepted});
    }
    void datagramsLost(std::size_t count) override { events.push_back({"lost", std::to_string(count), false}); }
    struct Event {
        std::string what, bytes;
        bool accepted;
        bool operator==(const Event&) const = default;
    };
    std::vector<Event> events;
};

TEST_F(SnifferOnListeningBus, SerialLineShowsEveryFrameAndKeepsEveryDataAnswer) {
    RecordingObserver observer;
    bus.setObserver(&observer);
    ASSERT_TRUE(listenFor(5000, ms::LinkKind::Com));
    // The observer hears every frame line as an event with its direction and bytes.
    std::vector<std::string> fromEvents, frameLines;
    for (const auto& e : observer.events)
        fromEvents.push_back((e.what == "sent" ? "Tx: " : e.what == "received" ? "Rx: " : "Error: ") + e.bytes);
    for (const auto& l : host.trace)
        if (l.text.rfind("--", 0) != 0) frameLines.push_back(l.text);
    EXPECT_EQ(fromEvents, frameLines);
    const auto heard = framesHeard();
    const auto blue = [&] {
        std::vector<std::string> out;
        for (const auto& l : host.trace)
            if (l.color == TraceColor::Blue || l.color == TraceColor::Green) out.push_back(l.text);
        return out;
    }();
    // Every frame put on the bus while listening is one line, as master or slave frame.
    ASSERT_GE(blue.size(), 20u);
    ASSERT_LE(blue.size(), heard.size());
    EXPECT_EQ(
        std::vector<std::string>(heard.begin(), heard.begin() + static_cast<long>(blue.size())),
        blue);
    for (const auto& l : host.trace) {
        if (l.text.rfind("Tx: ", 0) == 0) {
            EXPECT_EQ(l.color, TraceColor::Blue);
        }
        if (l.text.rfind("Rx: ", 0) == 0) {
            EXPECT_EQ(l.color, TraceColor::Green);
        }
    }
    // Meters 1 and 2 answer twice a round (primary address and selection); meter 3 never
    // counts. The same meter heard again is a new entry.
    int dataAnswers = 0;
    for (const auto& f : hardware.heard())
        if (!f.fromMaster && f.bytes.size() > 21 && f.bytes[5] != 3) ++dataAnswers;
    ASSERT_GE(state.SlaveList.size(), 3u);
    EXPECT_LE(state.SlaveList.size(), static_cast<std::size_t>(dataAnswers));
    EXPECT_EQ(host.lastLabel(ms::Label::slavefound), std::to_string(state.SlaveList.size()));
    EXPECT_EQ(state.NumberOfSlaves, static_cast<int>(state.SlaveList.size()));
    for (const auto& slave : state.SlaveList) {
        EXPECT_NE(slave.Primary_Addresss, 3);
        EXPECT_EQ(slave.BaudRate, k2400Even.baud);  // the current combination
        EXPECT_EQ(slave.Variables.size(), 1u);
    }
    EXPECT_EQ(state.SlaveList[0].Secondary_Addresss, "11111111");
    EXPECT_TRUE(hardware.log().empty());  // nothing sent
}

TEST_F(SnifferOnListeningBus, UdpListensOneDatagramAFrameAndGivesTheMasterFunctionBack) {
    ASSERT_TRUE(listenFor(3000, ms::LinkKind::Udp));
    std::vector<std::string> sent;
    for (const auto& e : hardware.log())
        if (e.direction == sim::Direction::FromPc)
            sent.push_back(std::string(e.bytes.begin(), e.bytes.begin() + 11));
    EXPECT_EQ(sent, (std::vector<std::string>{"Korvex_S_M=", "Korvex_S_S=", "Korvex_F_M=",
                                              "Korvex_S_M=", "Korvex_F_M="}));
    EXPECT_FALSE(hardware.listening());
    // Every frame the hardware passed on is one line, in order, with nothing lost.
    std::vector<std::string> passedOn;
    for (const auto& e : hardware.log())
        if (e.direction == sim::Direction::ToPc && e.bytes.size() >= 1 && e.bytes[0] != 'D')
            passedOn.push_back(ms::HexBytes(e.bytes.data(), e.bytes.size()));
    std::vector<std::string> shown;
    for (const auto& l : host.trace)
        if (l.color != TraceColor::Black) shown.push_back(l.text.substr(l.text.find(": ") + 2));
    // Those the hardware passes on while "STOP" returns it to its master function come
    // after the sniffer has stopped reading.
    ASSERT_GE(shown.size(), 10u);
    ASSERT_LE(shown.size(), passedOn.size());
    EXPECT_LE(passedOn.size() - shown.size(), 4u);
    passedOn.resize(shown.size());
    EXPECT_EQ(shown, passedOn);
    EXPECT_EQ(host.traceTexts().back(), "--Sniffer Mode Closed ! !--");
    EXPECT_FALSE(state.SlaveList.empty());
}

TEST_F(SnifferOnListeningBus, QueueOverflowIsOneRedLine) {
    RecordingObserver observer;
    bus.setObserver(&observer);
    auto& slot = hardware.slot();
    slot.setExpectedSender("127.0.0.2");
    const Bytes ack{0xE5};
    for (std::size_t i = 0; i < ms::DatagramSlot::kQueueLimit + 7; ++i)
        slot.deliver("127.0.0.2", ack.data(), 1, true);
    EXPECT_EQ(slot.queued(), ms::DatagramSlot::kQueueLimit);
    attached.use(bus, ms::LinkKind::Udp, &hardware, &hardware);
    state.snifferFlag = true;
    host.onMessages = [this] {
        if (host.trace.size() >= 3) state.snifferFlag = false;
    };
    ms::SniffLoop(bus, window);
    ASSERT_GE(host.trace.size(), 2u);
    EXPECT_EQ(host.trace[0],
              (TraceLine{"Error: 7 datagrams lost, receive queue full", TraceColor::Red}));
    EXPECT_EQ(host.trace[1], (TraceLine{"Rx: E5", TraceColor::Green}));
    // The loss is an event of its own, never a frame.
    ASSERT_GE(observer.events.size(), 2u);
    EXPECT_EQ(observer.events[0], (RecordingObserver::Event{"lost", "7", false}));
    EXPECT_EQ(observer.events[1], (RecordingObserver::Event{"received", "E5", true}));
}

TEST_F(SnifferOnListeningBus, ResultStepAsksWhenTheProjectDiffers) {
    ASSERT_TRUE(listenFor(1500, ms::LinkKind::Com));
    const auto heard = state.SlaveList;
    struct Case {
        bool projectDiffers;
        ms::Answer answer;
        bool taken;
    };
    for (const Case c : {Case{true, ms::Answer::Cancel, false}, Case{true, ms::Answer::Ok, true},
                         Case{false, ms::Answer::Ok, true}}) {
        state.SlaveList = heard;
        state.ProjectSlaveList = heard;
        state.ProjectSlaveList[0].description = "boiler room";
        if (c.projectDiffers) state.ProjectSlaveList[0].Version = 99;
        state.projectSaved = true;
        host.messages.clear();
        host.answers = {c.answer};
        const ms::ScanOutcome outcome = ms::FinishSniffer(bus);
        EXPECT_EQ(host.messages.size(), c.projectDiffers ? 1u : 0u);
        EXPECT_EQ(outcome.taken, c.taken);
        EXPECT_TRUE(outcome.listsHoldSlaves);
        EXPECT_EQ(state.projectSaved, !c.taken);
        EXPECT_EQ(state.ProjectSlaveList.empty(), c.taken);
        if (!c.projectDiffers) {
            EXPECT_EQ(state.SlaveList[0].description, "boiler room");
        }
    }
}

// A meter that encrypts its answers (mode 7): what the sniffer hears is decrypted with the
// state's key, and the trace keeps the frames as they went over the bus.
TEST_F(SnifferOnListeningBus, HeardEncryptedAnswersAreDecryptedWithTheKey) {
    const auto key = *ms::crypto::MeterKey::FromHex("2B7E151628AED2A6ABF7158809CF4F3C");
    model.slaves[0].security = 7;
    model.slaves[0].key = key;
    ms::crypto::KeyEntry entry;
    entry.id = 0x11111111;
    entry.key = key;
    state.keys.Set(entry);
    ASSERT_TRUE(listenFor(5000, ms::LinkKind::Com));
    bool heardEncrypted = false;
    for (const auto& f : hardware.heard())
        if (!f.fromMaster && f.bytes.size() > 21 && f.bytes[6] == 0x90) heardEncrypted = true;
    EXPECT_TRUE(heardEncrypted);
    int decrypted = 0;
    for (const auto& slave : state.SlaveList) {
        if (slave.Secondary_Addresss != "11111111") continue;
        ++decrypted;
        EXPECT_TRUE(slave.decrypted);
        EXPECT_EQ(slave.securityText, "decrypted (security mode 7)");
        ASSERT_EQ(slave.Variables.size(), 1u);
        EXPECT_EQ(slave.Variables[0].VIF, 0x13);
    }
    EXPECT_GE(decrypted, 1);
    for (const auto& l : host.trace) {
        EXPECT_EQ(l.text.find("slave 11111111"), std::string::npos) << l.text;
        EXPECT_EQ(l.text.find("2B7E1516"), std::string::npos);
    }
}

}  // namespace
}  // namespace mstest
