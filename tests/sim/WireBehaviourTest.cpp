// The simulated bus as a field bus: reaction times, gaps, collisions read off the line,
// broken answers, sleeping and choosy meters, and the master's delayed bus setting.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>

#include "SimFixture.h"

using namespace simtest;
using ms::Bytes;

namespace {

sim::MeterDefinition Fixed(sim::MeterDefinition s, sim::BusTime reaction) {
    s.reaction = sim::Reaction::Fixed;
    s.reactionTime = reaction;
    return s;
}

// When the first answer byte to a 5-byte request is readable at 2400 bps: the request
// crosses the link (115200 bps) and the bus, the meter reacts, its byte takes 11 bits.
std::int64_t FirstByteMs2400(double reactionUs) {
    const double linkUs = 5 * 96, requestUs = 5 * 4584, byteUs = 11e6 / 2400;
    return static_cast<std::int64_t>(std::ceil((linkUs + requestUs + reactionUs + byteUs) / 1000));
}

constexpr double kBit2400Us = 1e6 / 2400;

TEST_F(SimModel, ReactionTimeIsTheMetersOwnAndRepeatable) {
    struct Case {
        const char* name;
        std::function<void(sim::MeterDefinition&)> set;
        double reactionUs;
    } cases[] = {
        {"default, first meter", [](sim::MeterDefinition&) {}, 11 * kBit2400Us + 2000},
        {"fastest",
         [](sim::MeterDefinition& s) {
             s = Fixed(s, {11, 0});
         },
         11 * kBit2400Us},
        {"slowest",
         [](sim::MeterDefinition& s) {
             s = Fixed(s, {330, 50});
         },
         330 * kBit2400Us + 50000},
        {"slowest plus delay",
         [](sim::MeterDefinition& s) {
             s = Fixed(s, {330, 50});
             s.delayMs = 300;
         },
         330 * kBit2400Us + 350000},
    };
    for (const auto& c : cases) {
        bus.slaves = {Meter(5, "00000005")};
        c.set(bus.slaves[0]);
        master = std::make_unique<sim::InProcessMaster>(bus, clock);
        setBus(3, 1);
        clock.advance(10);
        for (int i = 0; i < 2; ++i) {
            const Heard heard = listen(SndNke(5), 700);
            ASSERT_EQ(heard.bytes, Bytes{0xE5}) << c.name;
            EXPECT_NEAR(heard.atMs[0], FirstByteMs2400(c.reactionUs), 1) << c.name;
        }
    }

    // By default each meter in the list answers 2 bit times after the one before it.
    bus.slaves = {Meter(1, "00000001"), Meter(2, "00000002"), Meter(3, "00000003"),
                  Meter(4, "00000004")};
    master = std::make_unique<sim::InProcessMaster>(bus, clock);
    setBus(3, 1);
    clock.advance(10);
    EXPECT_NEAR(listen(SndNke(4), 400).atMs.at(0), FirstByteMs2400(17 * kBit2400Us + 2000), 1);
}

TEST_F(SimModel, SpreadReactionStaysInsideTheStandardWindowAndRepeatsWithItsSeed) {
    auto run = [this](std::uint32_t seed) {
        auto meter = Meter(5, "00000005");
        meter.reaction = sim::Reaction::Spread;
        meter.reactionSeed = seed;
        bus.slaves = {meter};
        master = std::make_unique<sim::InProcessMaster>(bus, clock);
        setBus(3, 1);
        clock.advance(10);
        std::vector<std::int64_t> times;
        for (int i = 0; i < 30; ++i) times.push_back(listen(SndNke(5), 400).atMs.at(0));
        return times;
    };
    const auto times = run(7);
    for (const auto t : times) {
        EXPECT_GE(t, FirstByteMs2400(11 * kBit2400Us));
        EXPECT_LE(t, FirstByteMs2400(330 * kBit2400Us + 50000));
    }
    EXPECT_GT(std::set<std::int64_t>(times.begin(), times.end()).size(), 15u);
    EXPECT_EQ(run(7), times);
    EXPECT_NE(run(8), times);
}

TEST_F(SimModel, GapsSeparateTheBytesOfAnAnswer) {
    struct Case {
        sim::BusTime gap;
        int after;                     // -1: every byte
        std::int64_t leastMs, mostMs;  // spacing of bytes 10 and 11 (1-based)
    } cases[] = {
        {{0, 50}, -1, 54, 56},  // 4.6 ms a byte at 2400 bps, plus 50 ms
        {{22, 0}, -1, 13, 15},  // 33 bit times from byte to byte
        {{0, 200}, 10, 203, 206},
        {{0, 200}, 11, 4, 6},  // the gap comes later
    };
    for (const auto& c : cases) {
        bus.slaves = {Meter(5, "00000005")};
        bus.slaves[0].gap = c.gap;
        bus.slaves[0].gapAfter = c.after;
        master = std::make_unique<sim::InProcessMaster>(bus, clock);
        setBus(3, 1);
        clock.advance(10);
        const Heard heard = listen(ReqUd2(5), 3000);
        ASSERT_TRUE(ValidLong(heard.bytes)) << c.gap.ms;
        const auto spacing = heard.atMs[10] - heard.atMs[9];
        EXPECT_GE(spacing, c.leastMs) << c.gap.bits << "/" << c.gap.ms << " after " << c.after;
        EXPECT_LE(spacing, c.mostMs) << c.gap.bits << "/" << c.gap.ms << " after " << c.after;
        EXPECT_EQ(listen(SndNke(5), 300).bytes, Bytes{0xE5}) << "one byte: nothing to space";
    }
}

TEST_F(SimModel, CollisionsAreReadOffTheLineAsAReceiverReadsThem) {
    struct Case {
        const char* name;
        std::uint8_t baudIndex, parityByte;
        sim::BusTime first, second;
        Bytes heard;  // empty: one garbled byte, anything but E5h
    } cases[] = {
        {"in step", 3, 1, {11, 0}, {11, 0}, {0xE5}},
        {"in step, no parity", 0, 0, {20, 10}, {20, 10}, {0xE5}},
        {"0.3 bit apart (300 bps)", 0, 0, {11, 0}, {11, 1}, {0xE5}},
        {"0.6 bit apart (300 bps)", 0, 0, {11, 0}, {11, 2}, {}},
        {"one bit apart", 3, 1, {11, 0}, {12, 0}, {0xC0}},
        {"a byte and more apart", 3, 1, {11, 0}, {100, 0}, {0xE5, 0xE5}},
    };
    for (const auto& c : cases) {
        const std::uint8_t codes[] = {1, 2, 3, 4, 5, 6, 8, 9};
        const std::uint8_t parity = c.parityByte == 0 ? 0 : c.parityByte == 2 ? 1 : 2;
        bus.slaves = {Fixed(Meter(5, "00000001", codes[c.baudIndex], parity), c.first),
                      Fixed(Meter(5, "00000002", codes[c.baudIndex], parity), c.second)};
        master = std::make_unique<sim::InProcessMaster>(bus, clock);
        setBus(c.baudIndex, c.parityByte);
        clock.advance(10);
        const Bytes ack = exchange(SndNke(5), 2000);
        if (c.heard.empty()) {
            ASSERT_EQ(ack.size(), 1u) << c.name;
            EXPECT_NE(ack[0], 0xE5) << c.name;
        } else {
            EXPECT_EQ(ack, c.heard) << c.name;
        }
    }

    // Identical long answers in step stay clean; different ones do not.
    auto twin = Fixed(Meter(5, "12345670"), {11, 0});
    bus.slaves = {twin, twin};
    master = std::make_unique<sim::InProcessMaster>(bus, clock);
    setBus(3, 1);
    EXPECT_TRUE(ValidLong(exchange(ReqUd2(5))));
    bus.slaves[1].id = "12345679";
    EXPECT_FALSE(ValidLong(exchange(ReqUd2(5))));
}

TEST_F(SimModel, BrokenAnswersOnDemand) {
    const Bytes good = [this] {
        bus.slaves = {Meter(5, "00000005")};
        master = std::make_unique<sim::InProcessMaster>(bus, clock);
        setBus(3, 1);
        return exchange(ReqUd2(5));
    }();
    ASSERT_TRUE(ValidLong(good));
    auto withL = [](Bytes b, int delta) {
        b[1] = b[2] = static_cast<std::uint8_t>(b[1] + delta);
        return b;
    };
    auto cat = [](Bytes a, const Bytes& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const Bytes header(good.begin(), good.begin() + 19);
    struct Case {
        const char* name;
        std::function<void(sim::MeterDefinition&)> set;
        Bytes ack, data;
    } cases[] = {
        {"noise before",
         [](sim::MeterDefinition& s) {
             s.noiseBefore = {0x00, 0xFF};
         },
         {0x00, 0xFF, 0xE5},
         cat({0x00, 0xFF}, good)},
        {"noise after data answers",
         [](sim::MeterDefinition& s) {
             s.noiseAfter = {0xAA};
             s.noiseOn = sim::AnswerKinds::Data;
         },
         {0xE5},
         cat(good, {0xAA})},
        {"noise before acknowledges",
         [](sim::MeterDefinition& s) {
             s.noiseBefore = {0x10};
             s.noiseOn = sim::AnswerKinds::Ack;
         },
         {0x10, 0xE5},
         good},
        {"truncated",
         [](sim::MeterDefinition& s) { s.truncate = 10; },
         {0xE5},
         Bytes(good.begin(), good.begin() + 10)},
        {"wrong L field", [](sim::MeterDefinition& s) { s.lengthError = -3; }, {0xE5}, withL(good, -3)},
        {"header only",
         [](sim::MeterDefinition& s) { s.dataReply = sim::DataReply::HeaderOnly; },
         {0xE5},
         [&] {
             Bytes f = header;
             f[1] = f[2] = 15;
             f.push_back(Sum(f, 4, f.size()));
             f.push_back(0x16);
             return f;
         }()},
        {"E5 to REQ_UD2",
         [](sim::MeterDefinition& s) { s.dataReply = sim::DataReply::Ack; },
         {0xE5},
         {0xE5}},
    };
    for (const auto& c : cases) {
        bus.slaves = {Meter(5, "00000005")};
        c.set(bus.slaves[0]);
        master = std::make_unique<sim::InProcessMaster>(bus, clock);
        setBus(3, 1);
        EXPECT_EQ(exchange(SndNke(5)), c.ack) << c.name;
        EXPECT_EQ(exchange(ReqUd2(5)), c.data) << c.name;
    }
}

TEST_F(SimModel, SleepingMetersWaitForTheirWakeFrame) {
    const Bytes appReset = Long(0x73, 5, 0x50, {}), appResetAll = Long(0x73, 0xFF, 0x50, {});
    struct Case {
        const char* name;
        sim::Wake wake;
        bool each;
        std::vector<Bytes> wakeFrames;  // heard, but not the meter's wake frame
        Bytes wakeUp;                   // the frame that wakes it
    } cases[] = {
        {"snd-nke", sim::Wake::SndNke, false, {appReset, appResetAll}, SndNke(5)},
        {"snd-nke broadcast", sim::Wake::SndNke, false, {appReset}, SndNke(0xFF)},
        {"app-reset", sim::Wake::AppReset, false, {SndNke(5), SndNke(0xFF)}, appReset},
        {"app-reset broadcast", sim::Wake::AppReset, true, {SndNke(5)}, appResetAll},
        {"either", sim::Wake::Either, true, {}, SndNke(5)},
    };
    for (const auto& c : cases) {
        auto meter = Meter(5, "12345678");
        meter.wake = c.wake;
        meter.sleepsAfterRead = c.each;
        bus.slaves = {meter};
        master = std::make_unique<sim::InProcessMaster>(bus, clock);
        setBus(3, 1);
        EXPECT_TRUE(exchange(ReqUd2(5)).empty()) << c.name;
        EXPECT_TRUE(exchange(Select("12345678")).empty()) << c.name;
        for (const auto& other : c.wakeFrames) EXPECT_TRUE(exchange(other).empty()) << c.name;
        EXPECT_TRUE(exchange(ReqUd2(5)).empty()) << c.name;
        const Bytes woken = exchange(c.wakeUp);
        // The address field: byte 2 of a short frame, byte 5 of a long one.
        const std::uint8_t address = c.wakeUp[0] == 0x10 ? c.wakeUp[2] : c.wakeUp[5];
        EXPECT_EQ(woken, address == 0xFF ? Bytes{} : Bytes{0xE5}) << c.name;
        EXPECT_TRUE(ValidLong(exchange(ReqUd2(5)))) << c.name;
        EXPECT_EQ(exchange(ReqUd2(5)).empty(), c.each) << c.name << ": asleep again after a read";
    }
}

TEST_F(SimModel, ChoosyMetersRefuseWildcardsOrAnOpenManufacturer) {
    auto withMaker = [](const std::string& id, std::uint16_t maker) {
        Bytes f = Select(id);
        f[11] = static_cast<std::uint8_t>(maker & 0xFF);
        f[12] = static_cast<std::uint8_t>(maker >> 8);
        f[15] = Sum(f, 4, 15);
        return f;
    };
    struct Case {
        const char* name;
        bool fullId, maker;
        Bytes selection;
        bool acknowledged;
    } cases[] = {
        {"full id: wildcard", true, false, Select("1234FFFF"), false},
        {"full id: all open", true, false, Select("FFFFFFFF"), false},
        {"full id: the number", true, false, Select("12345678"), true},
        {"maker: open", false, true, Select("12345678"), false},
        {"maker: another", false, true, withMaker("12345678", 0x0442), false},
        {"maker: its own, wildcard", false, true, withMaker("1FFFFFFF", 0x2C2D), true},
        {"both: its own, wildcard", true, true, withMaker("1FFFFFFF", 0x2C2D), false},
        {"both: its own, the number", true, true, withMaker("12345678", 0x2C2D), true},
    };
    for (const auto& c : cases) {
        auto meter = Meter(5, "12345678");
        meter.selectFullIdOnly = c.fullId;
        meter.selectNeedsManufacturer = c.maker;
        bus.slaves = {meter};
        master = std::make_unique<sim::InProcessMaster>(bus, clock);
        setBus(3, 1);
        EXPECT_EQ(exchange(c.selection) == Bytes{0xE5}, c.acknowledged) << c.name;
        EXPECT_EQ(ValidLong(exchange(ReqUd2(0xFD))), c.acknowledged) << c.name;
    }
}

TEST_F(SimModel, TheMastersNewBusSettingTakesItsDelay) {
    bus.master.settingDelayMs = 1500;
    bus.slaves = {Meter(1, "00000001", 4, 2), Meter(2, "00000002", 1, 0)};
    master = std::make_unique<sim::InProcessMaster>(bus, clock);
    setBus(0, 0);  // 300 bps NONE, from 2400 bps EVEN
    EXPECT_EQ(master->busSetting(), (ms::Combination{4, 2}));
    EXPECT_EQ(exchange(SndNke(1), 500), Bytes{0xE5}) << "still 2400 bps EVEN";
    EXPECT_TRUE(exchange(SndNke(2), 500).empty());
    clock.advance(500);
    EXPECT_EQ(master->busSetting(), (ms::Combination{1, 0}));
    EXPECT_TRUE(exchange(SndNke(1), 1000).empty());
    EXPECT_EQ(exchange(SndNke(2), 1000), Bytes{0xE5});
}

}  // namespace
