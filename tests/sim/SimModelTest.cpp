// The simulated master hardware and meters on the virtual clock.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>

#include "SimFixture.h"

using namespace simtest;
using ms::Bytes;

namespace {

TEST(VirtualClock, RunsEventsInTimeOrderAtTheirOwnTime) {
    sim::VirtualClock clock;
    std::vector<std::pair<int, std::int64_t>> seen;
    clock.schedule(30, [&] { seen.emplace_back(3, clock.nowMs()); });
    clock.schedule(10, [&] {
        seen.emplace_back(1, clock.nowMs());
        clock.schedule(20, [&] { seen.emplace_back(2, clock.nowMs()); });
    });
    clock.schedule(10, [&] { seen.emplace_back(4, clock.nowMs()); });
    clock.sleepMs(25);
    EXPECT_EQ(clock.nowMs(), 25);
    clock.advance(100);
    const std::vector<std::pair<int, std::int64_t>> expected = {{1, 10}, {4, 10}, {2, 20}, {3, 30}};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(clock.pendingEvents(), 0u);
}

TEST_F(SimModel, AnswersArriveAfterTheirWireTimeByteByByte) {
    bus.slaves = {Meter(5, "12345678", 1, 0)};  // 300 bps NONE: 36.7 ms a byte
    setBus(0, 0);
    send(SndNke(5));
    // Request (5 bytes), at least 11 bit times of idle, then the E5: 7 byte times.
    clock.advance(7 * 11 * 1000 / 300 - 1);
    EXPECT_EQ(master->bytesWaiting(), 0);
    clock.advance(1000);
    EXPECT_EQ(readAll(), Bytes{0xE5});

    send(ReqUd2(5));
    int firstAt = -1;
    for (int t = 0; t < 5000 && master->bytesWaiting() == 0; ++t, clock.advance(1)) firstAt = t + 1;
    ASSERT_GT(master->bytesWaiting(), 0);
    EXPECT_LT(master->bytesWaiting(), 3) << "bytes arrive as they cross the wire, not all at once";
    clock.advance(3000);
    const Bytes answer = readAll();
    ASSERT_TRUE(ValidLong(answer));
    EXPECT_GE(firstAt, 6 * 11 * 1000 / 300);
    // The rest of the frame took its own wire time after the first byte.
    EXPECT_EQ(answer[5], 5);
}

TEST_F(SimModel, SlavesAnswerOnlyAtTheirOwnBaudRateAndParity) {
    bus.slaves = {Meter(1, "00000001", 4, 2), Meter(2, "00000002", 6, 0),
                  Meter(3, "00000003", 1, 1)};
    struct Case {
        Bytes init;
        int answering;  // primary address that answers, 0 for none
    } cases[] = {
        {Init(3, 1), 1},                                 // 2400 EVEN
        {Init(5, 0), 2},                                 // 9600 NONE
        {Init(0, 2), 3},                                 // 300 ODD
        {Init(3, 0), 0},                                 // 2400 NONE: nobody
        {Init(5, 2), 0},                                 // 9600 ODD: nobody
        {Bytes{0xA5, 0x5A, 0x84, 0x03, 0x01, 0x00}, 0},  // wrong check byte: 9600 ODD kept
    };
    for (const auto& c : cases) {
        send(c.init);
        for (int a = 1; a <= 3; ++a) {
            const Bytes answer = exchange(SndNke(static_cast<std::uint8_t>(a)), 2000);
            EXPECT_EQ(answer == Bytes{0xE5}, a == c.answering && c.answering != 0)
                << "init " << int(c.init[3]) << "/" << int(c.init[4]) << " address " << a;
        }
    }
    EXPECT_EQ(master->busSetting(), (ms::Combination{6, 1}));
}

TEST_F(SimModel, MultiTelegramFollowsTheFrameCountBit) {
    auto meter = Meter(7, "11223344");
    meter.telegrams = {Records(1), Records(2), Records(3)};
    bus.slaves = {meter};
    setBus(3, 1);
    // Which telegram comes back (its volume byte) and whether it announces more.
    auto ask = [&](bool fcb) {
        const Bytes f = exchange(ReqUd2(7, fcb));
        EXPECT_TRUE(ValidLong(f));
        const bool more = f.size() >= 3 && f[f.size() - 3] == 0x1F;
        return std::make_pair(static_cast<int>(f.at(21)), more);
    };
    using R = std::pair<int, bool>;
    EXPECT_EQ(exchange(SndNke(7)), Bytes{0xE5});
    EXPECT_EQ(ask(true), R(1, true));   // first after reset: telegram 1 whatever the bit
    EXPECT_EQ(ask(true), R(1, true));   // same bit: repeated
    EXPECT_EQ(ask(false), R(2, true));  // toggled: next
    EXPECT_EQ(ask(true), R(3, false));  // last telegram ends without 1Fh
    EXPECT_EQ(ask(false), R(1, true));  // wraps
    EXPECT_EQ(ask(true), R(2, true));
    EXPECT_EQ(exchange(SndNke(7)), Bytes{0xE5});
    EXPECT_EQ(ask(false), R(1, true));  // reset starts again from telegram 1
}

TEST_F(SimModel, WildcardSelectionSeparatesSlavesAndCollides) {
    bus.slaves = {Meter(0, "12345678"), Meter(0, "12945678"), Meter(0, "1234A678")};
    setBus(3, 1);
    struct Case {
        const char* mask;
        const char* outcome;  // "none", "ack", "collision"
    } cases[] = {
        {"0FFFFFFF", "none"},      {"1FFFFFFF", "collision"}, {"12FFFFFF", "collision"},
        {"129FFFFF", "ack"},       {"123FFFFF", "collision"}, {"1234FFFF", "collision"},
        {"12345FFF", "ack"},       {"12340FFF", "none"},      {"12349FFF", "none"},
        {"FFFFFFFF", "collision"}, {"12345678", "ack"},
    };
    for (const auto& c : cases) {
        const Bytes answer = exchange(Select(c.mask));
        const std::string outcome = answer.empty()          ? "none"
                                    : answer == Bytes{0xE5} ? "ack"
                                                            : "collision";
        EXPECT_EQ(outcome, c.outcome) << c.mask;
        if (outcome == "collision") {
            EXPECT_NE(answer.front(), 0xE5) << c.mask;
        }
    }
    // The slave selected last answers at FDh with its own identification number.
    const Bytes data = exchange(ReqUd2(0xFD));
    ASSERT_TRUE(ValidLong(data));
    EXPECT_EQ(Bytes(data.begin() + 7, data.begin() + 11), (Bytes{0x78, 0x56, 0x34, 0x12}));
    // A selection that does not match deselects it.
    EXPECT_TRUE(exchange(Select("9FFFFFFF")).empty());
    EXPECT_TRUE(exchange(ReqUd2(0xFD)).empty());
}

TEST_F(SimModel, SlavesSharingAnAddressGarbleEachOther) {
    auto big = Meter(5, "00000001");
    big.telegrams = {Bytes(60, 0x00)};
    big.telegrams[0][0] = 0x04;
    bus.slaves = {big, Meter(5, "00000002"), Meter(6, "00000003")};
    setBus(3, 1);
    const Bytes ack = exchange(SndNke(5));
    EXPECT_EQ(ack.size(), 1u);
    EXPECT_NE(ack, Bytes{0xE5});
    const Bytes data = exchange(ReqUd2(5));
    EXPECT_FALSE(data.empty());
    EXPECT_FALSE(ValidLong(data));
    EXPECT_TRUE(ValidLong(exchange(ReqUd2(6))));
    // Broadcasts act silently.
    EXPECT_TRUE(exchange(SndNke(0xFF)).empty());
    EXPECT_TRUE(exchange(ReqUd2(0xFF)).empty());
}

TEST_F(SimModel, FaultModes) {
    auto silent = Meter(1, "00000001");
    silent.fault = sim::Fault::Silent;
    auto late = Meter(2, "00000002");
    late.fault = sim::Fault::Late;
    late.lateMs = 2500;
    auto broken = Meter(3, "00000003");
    broken.fault = sim::Fault::BadChecksum;
    auto slow = Meter(4, "00000004");
    slow.delayMs = 300;
    bus.slaves = {silent, late, broken, slow};
    setBus(3, 1);

    EXPECT_TRUE(exchange(SndNke(1), 5000).empty());
    EXPECT_TRUE(exchange(ReqUd2(1), 5000).empty());

    EXPECT_TRUE(exchange(ReqUd2(2), 2000).empty());
    clock.advance(1000);
    EXPECT_TRUE(ValidLong(readAll())) << "the late answer still comes";

    const Bytes bad = exchange(ReqUd2(3));
    ASSERT_GT(bad.size(), 21u);
    EXPECT_EQ(bad.front(), 0x68);
    EXPECT_EQ(bad.back(), 0x16);
    EXPECT_FALSE(ValidLong(bad));

    EXPECT_TRUE(exchange(SndNke(4), 300).empty());
    clock.advance(100);
    EXPECT_EQ(readAll(), Bytes{0xE5});
}

TEST_F(SimModel, AddressAndIdentificationCommandsShowInTheAnswer) {
    bus.slaves = {Meter(5, "12345678")};
    setBus(3, 1);
    EXPECT_EQ(exchange(Long(0x73, 5, 0x51, {0x01, 0x7A, 0x09})), Bytes{0xE5});
    EXPECT_TRUE(exchange(ReqUd2(5)).empty());
    EXPECT_EQ(exchange(Long(0x73, 9, 0x51, {0x0C, 0x79, 0x21, 0x43, 0x65, 0x87})), Bytes{0xE5});
    const Bytes data = exchange(ReqUd2(9));
    ASSERT_TRUE(ValidLong(data));
    EXPECT_EQ(data[5], 9);
    EXPECT_EQ(Bytes(data.begin() + 7, data.begin() + 11), (Bytes{0x21, 0x43, 0x65, 0x87}));
    // New baud rate (9600): acknowledged at the old one, then only heard at the new one.
    EXPECT_EQ(exchange(Long(0x73, 9, 0xBD, {})), Bytes{0xE5});
    EXPECT_TRUE(exchange(SndNke(9)).empty());
    setBus(5, 1);
    EXPECT_EQ(exchange(SndNke(9)), Bytes{0xE5});
}

TEST_F(SimModel, SpecsBuiltInCodeAreTakenSafely) {
    auto whole = Meter(3, "1234");  // short number: leading zeros
    // A whole RSP_UD as the telegram: only its records are used, the header is the slave's own.
    whole.telegrams = {
        Long(0x08, 0x99, 0x72,
             {0x11, 0x11, 0x11, 0x11, 0x2D, 0x2C, 1, 2, 0, 0, 0, 0, 0x04, 0x13, 7, 0, 0, 0})};
    auto huge = Meter(4, "00000004");
    huge.telegrams = {Bytes(300, 0x00), Bytes(300, 0x00)};
    bus.slaves = {whole, huge};
    setBus(3, 1);
    const Bytes a = exchange(ReqUd2(3));
    ASSERT_TRUE(ValidLong(a));
    EXPECT_EQ(a[5], 3);
    EXPECT_EQ(Bytes(a.begin() + 7, a.begin() + 11), (Bytes{0x34, 0x12, 0x00, 0x00}));
    EXPECT_EQ(Bytes(a.begin() + 19, a.end() - 2), (Bytes{0x04, 0x13, 7, 0, 0, 0}));
    const Bytes b = exchange(ReqUd2(4), 3000);
    ASSERT_TRUE(ValidLong(b));
    EXPECT_EQ(b.size(), 261u);
    EXPECT_EQ(b[b.size() - 3], 0x1F);
}

TEST_F(SimModel, UdpCommandsAreAnsweredDoneFromTheMasterHost) {
    bus.slaves = {Meter(5, "12345678", 9, 1)};
    master->slot().setExpectedSender("127.0.0.2");  // what the program's endpoint does
    auto sendUdp = [&](const std::string& host, const Bytes& d) {
        master->slot().armForReply();
        EXPECT_TRUE(master->sendTo(host, 502, d.data(), d.size()));
        clock.advance(3000);
        return master->slot().ready() ? master->slot().take() : Bytes{};
    };
    auto text = [](const std::string& s, const Bytes& tail) {
        Bytes b(s.begin(), s.end());
        b.insert(b.end(), tail.begin(), tail.end());
        return b;
    };
    const Bytes done = {'D', 'o', 'n', 'e'};
    // 38400 bps ODD: 00 00 96 00, "," and parity byte 3.
    EXPECT_EQ(sendUdp("127.0.0.2", text("Korvex_S_M=", {0x00, 0x00, 0x96, 0x00, 0x2C, 0x03})),
              done);
    EXPECT_EQ(master->busSetting(), (ms::Combination{9, 1}));
    EXPECT_EQ(sendUdp("127.0.0.2", text("Korvex_S_S=", {0x00, 0x00, 0x09, 0x60, 0x2C, 0x02})),
              done);
    EXPECT_EQ(sendUdp("127.0.0.2", text("Korvex_F_M=", {'3'})), done);
    EXPECT_EQ(sendUdp("127.0.0.2", text("Korvex_F_M=", {'1'})), done);
    // Malformed commands get no answer and change nothing.
    EXPECT_TRUE(
        sendUdp("127.0.0.2", text("Korvex_S_M=", {0x00, 0x00, 0x12, 0x34, 0x2C, 0x00})).empty());
    EXPECT_TRUE(sendUdp("127.0.0.2", text("Korvex_S_M=", {0x00, 0x00, 0x09, 0x60, 0x2C})).empty());
    EXPECT_TRUE(sendUdp("127.0.0.2", text("Korvex_F_M=", {'2'})).empty());
    EXPECT_EQ(master->busSetting(), (ms::Combination{9, 1}));
    // A frame in a datagram is answered by one datagram holding the whole answer.
    EXPECT_TRUE(ValidLong(sendUdp("127.0.0.2", ReqUd2(5))));
    EXPECT_EQ(sendUdp("127.0.0.2", SndNke(5)), Bytes{0xE5});
    // Sent to another host: nobody answers.
    EXPECT_TRUE(sendUdp("127.0.0.9", SndNke(5)).empty());

    int toPc = 0;
    for (const auto& e : master->log())
        toPc += e.direction == sim::Direction::ToPc && e.link == sim::LinkSide::Udp;
    EXPECT_EQ(toPc, 6);
}

TEST_F(SimModel, LogHoldsBothDirectionsAndFormatsAsLines) {
    bus.slaves = {Meter(5, "12345678")};
    setBus(3, 1);
    exchange(SndNke(5));
    const auto& log = master->log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(sim::FormatLogLine(log[0]), "0 from-pc serial A5 5A 84 03 01 87");
    EXPECT_EQ(log[2].direction, sim::Direction::ToPc);
    EXPECT_EQ(log[2].bytes, Bytes{0xE5});
    sim::LogEntry back;
    ASSERT_TRUE(sim::ParseLogLine(sim::FormatLogLine(log[1]), back));
    EXPECT_EQ(back.bytes, log[1].bytes);
    EXPECT_EQ(back.timeMs, log[1].timeMs);
    for (const char* bad : {"", "12 sideways serial 10", "12 to-pc serial 1G", "x to-pc udp"})
        EXPECT_FALSE(sim::ParseLogLine(bad, back)) << bad;
}

TEST_F(SimModel, ClosedPortsAndGarbageAreHandled) {
    bus.slaves = {Meter(5, "12345678")};
    setBus(3, 1);
    // Noise, a frame cut short and a frame with a wrong check sum get no answer; the
    // next good frame after a pause is answered.
    EXPECT_TRUE(exchange({0x00, 0xFF, 0x10, 0x7B}).empty());
    EXPECT_TRUE(exchange({0x10, 0x40, 0x05, 0x00, 0x16}).empty());
    EXPECT_EQ(exchange(SndNke(5)), Bytes{0xE5});
    // A frame written in two pieces is one frame, logged once when complete.
    master->clearLog();
    const Bytes req = ReqUd2(5);
    master->write(req.data(), 2);
    clock.advance(5);
    master->write(req.data() + 2, 3);
    clock.advance(1000);
    EXPECT_TRUE(ValidLong(readAll()));
    ASSERT_EQ(master->log().size(), 2u);
    EXPECT_EQ(master->log()[0].bytes, req);
    master->setOpen(false);
    EXPECT_EQ(master->bytesWaiting(), -1);
    EXPECT_EQ(master->write(SndNke(5).data(), 5), ms::WriteResult::Rejected);
    master->setOpen(true);
    master->setRejectWrites(true);
    EXPECT_EQ(master->write(SndNke(5).data(), 5), ms::WriteResult::Rejected);
    master->setRejectWrites(false);
    // Answers still on the wire when the master goes away are dropped safely.
    send(ReqUd2(5));
    master.reset();
    clock.advance(2000);
}

}  // namespace

namespace {

std::uint32_t LittleEndian(const Bytes& f, std::size_t at) {
    return f[at] | f[at + 1] << 8 | f[at + 2] << 16 | static_cast<std::uint32_t>(f[at + 3]) << 24;
}

// One "vary" line applied through the bus-file reader.
std::string Vary(sim::MeterDefinition& meter, const std::string& value) {
    sim::BusModel parsed;
    const std::string error = parsed.loadText("[slave]\ntelegram = 01\nvary = " + value + "\n");
    if (error.empty()) meter.variations.push_back(parsed.slaves.at(0).variations.at(0));
    return error;
}

float RealAt(const Bytes& f, std::size_t at) {
    const std::uint32_t bits = LittleEndian(f, at);
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

}  // namespace

// A counter (binary), a sine (BCD) and a step (real) follow the simulator's clock, in the
// record's own coding, with the check sum made right again; an outage silences the meter.
TEST_F(SimModel, ValuesChangeOverTimeAndOutagesSilenceTheMeter) {
    auto meter = simtest::Meter(7, "00000007");
    meter.telegrams = {{0x04, 0x13, 0xE8, 0x03, 0x00, 0x00,  // 1000 l, binary
                        0x0C, 0x13, 0x00, 0x05, 0x00, 0x00,  // 500 l, BCD
                        0x05, 0x5B, 0x00, 0x00, 0x20, 0x41}};  // 10.0 C, real
    ASSERT_EQ(Vary(meter, "counter 0 10"), "");
    ASSERT_EQ(Vary(meter, "sine 1 100 40"), "");
    ASSERT_EQ(Vary(meter, "step 2 25 7.5"), "");
    meter.outageFrom = 50;
    meter.outageTo = 60;
    bus.slaves = {meter};
    struct Expect {
        std::int64_t atMs;
        std::uint32_t counter;
        std::uint32_t bcd;
        float real;
    } expected[] = {{0, 1000, 0x500, 10.0f},       {10000, 1100, 0x600, 10.0f},
                    {30000, 1300, 0x400, 7.5f},    {40000, 1400, 0x500, 7.5f}};
    for (const auto& e : expected) {
        clock.advance(e.atMs - clock.nowMs());
        const Bytes f = exchange(ReqUd2(7));
        ASSERT_EQ(f.size(), 39u) << e.atMs;
        std::uint8_t sum = 0;
        for (std::size_t i = 4; i + 2 < f.size(); ++i) sum = static_cast<std::uint8_t>(sum + f[i]);
        EXPECT_EQ(f[f.size() - 2], sum) << e.atMs;
        EXPECT_EQ(LittleEndian(f, 21), e.counter) << e.atMs;
        EXPECT_EQ(LittleEndian(f, 27), e.bcd) << e.atMs;
        EXPECT_FLOAT_EQ(RealAt(f, 33), e.real) << e.atMs;
    }
    clock.advance(55000 - clock.nowMs());
    EXPECT_TRUE(exchange(ReqUd2(7)).empty());
    clock.advance(61000 - clock.nowMs());
    EXPECT_EQ(exchange(ReqUd2(7)).size(), 39u);
}

TEST(BusFileKeys, VaryAndOutage) {
    sim::BusModel bus;
    ASSERT_EQ(bus.loadText("[slave]\ntelegram = 04 13 01 00 00 00\nvary = counter 0 2.5\n"
                           "vary = sine 0 10 600\nvary = step 0 30 -4\noutage = 120 180\n"),
              "");
    const auto& s = bus.slaves.at(0);
    EXPECT_EQ(s.variations, (std::vector<sim::Variation>{{sim::Variation::Kind::Counter, 0, 2.5, 0},
                                                          {sim::Variation::Kind::Sine, 0, 10, 600},
                                                          {sim::Variation::Kind::Step, 0, 30, -4}}));
    EXPECT_EQ(s.outageFrom, 120);
    EXPECT_EQ(s.outageTo, 180);
    for (const char* bad : {"vary = counter", "vary = counter x 1", "vary = sine 0 10 0",
                            "vary = step 0 -1 5", "vary = ramp 0 1", "vary = counter 0 1 2",
                            "outage = 10", "outage = 20 10", "outage = a b"}) {
        sim::BusModel kept;
        const std::string error = kept.loadText(std::string("[slave]\n") + bad + "\n");
        EXPECT_EQ(error.rfind("line 2: ", 0), 0u) << bad << " -> " << error;
        EXPECT_NE(error.find(bad[0] == 'v' ? "vary must be" : "outage must be"), std::string::npos) << error;
    }
}
