// The bus description file: what it accepts and how it refuses bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "SimTestSupport.h"
#include "sim/BusModel.h"
#include "sim/InProcessMaster.h"

using ms::Bytes;

namespace {

// A real RSP_UD (libmbus test data, kamstrup_382_005.hex, BSD 3-clause): primary 78h,
// identification 14839120, manufacturer KAM (2C2Dh), version 01h, medium 02h.
const char* kKamstrup =
    "68 46 46 68 08 78 72 20 91 83 14 2D 2C 01 02 04 00 00 00 04 06 00 00 00 00 04 22 09 00 00 00 "
    "04 2B 00 00 "
    "00 00 14 2B 00 00 00 00 84 50 06 00 00 00 00 84 60 06 00 00 00 00 0F 00 00 00 00 00 00 00 00 "
    "00 00 00 00 "
    "00 00 00 10 24 16";

std::filesystem::path TempDir() {
    auto dir = std::filesystem::temp_directory_path() /
               ("meterscope-busfile-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "t");
    return dir;
}

TEST(BusFile, WholeFramesGiveTheHeaderAndKeysOverrideIt) {
    Bytes frame;
    ASSERT_TRUE(sim::ParseHexText(kKamstrup, frame));
    ASSERT_TRUE(simtest::ValidLong(frame));
    const auto dir = TempDir();
    std::ofstream(dir / "t" / "kam.hex") << kKamstrup << "\n";
    sim::BusModel bus;
    const std::string text =
        "# two meters\n"
        "[slave]\n"
        "primary = 9        # overrides the frame's address, whatever the order\n"
        "telegram = t/kam.hex\n"
        "baud = 9600\n"
        "parity = NONE\n"
        "\n"
        "[slave]\n"
        "name = hand made\n"
        "id = 1234A67\n"
        "manufacturer = ABC\n"
        "medium = 0x07\n"
        "telegram = 04 13 01 00 00 00\n"
        "telegram = 04 13 02 00 00 00\n"
        "fault = late 2500\n"
        "delay = 20\n";
    ASSERT_EQ(bus.loadText(text, dir), "");
    ASSERT_EQ(bus.slaves.size(), 2u);
    const auto& a = bus.slaves[0];
    EXPECT_EQ(a.primary, 9);
    EXPECT_EQ(a.id, "14839120");
    EXPECT_EQ(a.manufacturer, 0x2C2D);
    EXPECT_EQ(a.medium, 0x02);
    EXPECT_EQ((ms::Combination{a.baud, a.parity}), (ms::Combination{6, 0}));
    ASSERT_EQ(a.telegrams.size(), 1u);
    EXPECT_EQ(a.telegrams[0].size(), frame.size() - 21);
    const auto& b = bus.slaves[1];
    EXPECT_EQ(b.id, "01234A67");
    EXPECT_EQ(b.manufacturer, (1 << 10) | (2 << 5) | 3);
    EXPECT_EQ(b.telegrams.size(), 2u);
    EXPECT_EQ(b.fault, sim::Fault::Late);
    EXPECT_EQ(b.lateMs, 2500);
    EXPECT_EQ(b.delayMs, 20);
    std::filesystem::remove_all(dir);

    // The meter built from the frame answers with the frame's records and header.
    sim::VirtualClock clock;
    sim::InProcessMaster master(bus, clock);
    const Bytes init = simtest::Init(5, 0), req = simtest::ReqUd2(9);
    master.write(init.data(), 6);
    master.write(req.data(), 5);
    clock.advance(1000);
    Bytes answer(200);
    answer.resize(static_cast<std::size_t>(master.read(answer.data(), 200)));
    ASSERT_EQ(answer.size(), frame.size());
    EXPECT_EQ(Bytes(answer.begin() + 19, answer.end() - 2),
              Bytes(frame.begin() + 19, frame.end() - 2));
    EXPECT_EQ(Bytes(answer.begin() + 7, answer.begin() + 15),
              Bytes(frame.begin() + 7, frame.begin() + 15));
}

TEST(BusFile, BadInputIsRefusedWithTheLineAndKeepsTheOldSlaves) {
    const auto dir = TempDir();
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"primary = 1\n", "line 1: 'primary' outside a [slave] section"},
        {"[slave]\nprimary = 251\ntelegram = 01 02\n", "line 2: primary address must be 0..250"},
        {"[slave]\nid = 123456789\ntelegram = 01\n", "line 2: id must be 1 to 8 digits"},
        {"[slave]\nid = 12G4\ntelegram = 01\n", "line 2: id must be"},
        {"[slave]\nbaud = 2401\ntelegram = 01\n", "line 2: baud must be one of"},
        {"[slave]\nparity = mark\ntelegram = 01\n", "line 2: parity must be none, odd or even"},
        {"[slave]\nmanufacturer = ABCD\ntelegram = 01\n", "line 2: manufacturer must be"},
        {"[slave]\nfault = late\ntelegram = 01\n", "line 2: fault late needs a delay"},
        {"[slave]\nfault = sometimes\ntelegram = 01\n", "line 2: fault must be"},
        {"[slave]\ncolour = red\n", "line 2: unknown key 'colour'"},
        {"[slave]\ntelegram = 0 1 2\n", "line 2: telegram is not hexadecimal"},
        {"[slave]\ntelegram = missing.hex\n", "line 2: cannot read telegram file"},
        {"[slave]\nprimary = 1\n", "line 1: slave without a telegram"},
        {"[meter]\n", "line 1: unknown section"},
        {"[slave]\njust words\n", "line 2: expected 'key = value'"},
        {"[slave]\ntelegram = 68 05 05 68 08 01 72 00 00 7C 16\n", "line 2: not a long frame"},
        {"[slave]\ntelegram = 68 05 05 68 08 01 72 00 00 7B 16\n",
         "line 2: only RSP_UD frames with CI 72h"},
        {"[slave]\ntelegram = 68 03 03 68 08 01 78 81 16\n",
         "line 2: only RSP_UD frames with CI 72h"},
    };
    for (const auto& c : cases) {
        sim::BusModel bus;
        bus.slaves.resize(1);
        const std::string error = bus.loadText(c.text, dir);
        EXPECT_EQ(error.rfind(c.message, 0), 0u) << c.text << " -> " << error;
        EXPECT_EQ(bus.slaves.size(), 1u) << c.text;
    }
    std::string tooLong = "[slave]\ntelegram =";
    for (int i = 0; i < 240; ++i) tooLong += " 00";
    tooLong += "\ntelegram = 00\n";
    sim::BusModel bus;
    EXPECT_NE(bus.loadText(tooLong).find("longer than a long frame can carry"), std::string::npos);
    EXPECT_NE(bus.loadFile(dir / "no-such-file.txt"), "");
    std::filesystem::remove_all(dir);
}

TEST(BusFile, TimingFaultAndMasterKeys) {
    sim::BusModel bus;
    const std::string text =
        "[master]\n"
        "setting-delay = 1500\n"
        "[slave]\n"
        "telegram = 04 13 01 00 00 00\n"
        "reaction = 330 bits + 50 ms\n"
        "gap = 22bits+1ms after 10\n"
        "noise = after aa bb on data\n"
        "noise = 00\n"
        "truncate = 12 on ack\n"
        "lfield = -3\n"
        "req-ud2 = header-only\n"
        "wake = app-reset each-read\n"
        "select = manufacturer full-id\n"
        "[slave]\n"
        "telegram = 04 13 02 00 00 00\n"
        "reaction = spread 42\n"
        "gap = 5 ms\n"
        "req-ud2 = E5\n"
        "[slave]\n"
        "telegram = 04 13 03 00 00 00\n"
        "reaction = 11 bits\n";
    ASSERT_EQ(bus.loadText(text), "");
    EXPECT_EQ(bus.master.settingDelayMs, 1500);
    ASSERT_EQ(bus.slaves.size(), 3u);
    const auto& a = bus.slaves[0];
    EXPECT_EQ(a.reaction, sim::Reaction::Fixed);
    EXPECT_EQ(a.reactionTime, (sim::BusTime{330, 50}));
    EXPECT_EQ(a.gap, (sim::BusTime{22, 1}));
    EXPECT_EQ(a.gapAfter, 10);
    EXPECT_EQ(a.noiseAfter, (Bytes{0xAA, 0xBB}));
    EXPECT_EQ(a.noiseBefore, Bytes{0x00});
    EXPECT_EQ(a.noiseOn, sim::AnswerKinds::All);
    EXPECT_EQ(a.truncate, 12);
    EXPECT_EQ(a.truncateOn, sim::AnswerKinds::Ack);
    EXPECT_EQ(a.lengthError, -3);
    EXPECT_EQ(a.dataReply, sim::DataReply::HeaderOnly);
    EXPECT_EQ(a.wake, sim::Wake::AppReset);
    EXPECT_TRUE(a.sleepsAfterRead);
    EXPECT_TRUE(a.selectFullIdOnly);
    EXPECT_TRUE(a.selectNeedsManufacturer);
    const auto& b = bus.slaves[1];
    EXPECT_EQ(b.reaction, sim::Reaction::Spread);
    EXPECT_EQ(b.reactionSeed, 42u);
    EXPECT_EQ(b.gap, (sim::BusTime{0, 5}));
    EXPECT_EQ(b.gapAfter, -1);
    EXPECT_EQ(b.dataReply, sim::DataReply::Ack);
    EXPECT_EQ(b.wake, sim::Wake::Always);
    EXPECT_EQ(bus.slaves[2].reactionTime, (sim::BusTime{11, 0}));

    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"[slave]\nreaction = 10 bits\n", "line 2: reaction must be 11..330 bits"},
        {"[slave]\nreaction = 331 bits\n", "line 2: reaction must be 11..330 bits"},
        {"[slave]\nreaction = 11 bits + 51 ms\n", "line 2: reaction must be 11..330 bits"},
        {"[slave]\nreaction = 20 ms\n", "line 2: reaction must be 11..330 bits"},
        {"[slave]\nreaction = 20 bits 5 ms\n", "line 2: reaction must be 11..330 bits"},
        {"[slave]\nreaction = spread x\n", "line 2: reaction spread needs a seed"},
        {"[slave]\ngap = 5 s\n", "line 2: gap must be"},
        {"[slave]\ngap = 5 ms after 0\n", "line 2: gap after needs a byte number"},
        {"[slave]\nnoise = zz\n", "line 2: noise must be"},
        {"[slave]\nnoise = before\n", "line 2: noise must be"},
        {"[slave]\nnoise = 00 on everything\n", "line 2: noise applies on"},
        {"[slave]\ntruncate = 0\n", "line 2: truncate must be"},
        {"[slave]\ntruncate = 261\n", "line 2: truncate must be"},
        {"[slave]\nlfield = 300\n", "line 2: lfield must be"},
        {"[slave]\nreq-ud2 = nothing\n", "line 2: req-ud2 must be"},
        {"[slave]\nwake = sometimes\n", "line 2: wake must be"},
        {"[slave]\nwake = always each-read\n", "line 2: wake must be"},
        {"[slave]\nselect = any full-id\n", "line 2: select must be"},
        {"[slave]\nselect = version\n", "line 2: select must be"},
        {"[master]\nsetting-delay = -1\n", "line 2: setting-delay must be 0..60000 ms"},
        {"[master]\nprimary = 3\n", "line 2: unknown key 'primary' in [master]"},
    };
    for (const auto& c : cases) {
        sim::BusModel kept;
        kept.slaves.resize(1);
        kept.master.settingDelayMs = 7;
        const std::string error = kept.loadText(std::string(c.text) + "[slave]\ntelegram = 01\n");
        EXPECT_EQ(error.rfind(c.message, 0), 0u) << c.text << " -> " << error;
        EXPECT_EQ(kept.slaves.size(), 1u) << c.text;
        EXPECT_EQ(kept.master.settingDelayMs, 7) << c.text;
    }
}

TEST(BusFile, DemoBusLoadsAndItsMultiTelegramMeterAnnouncesOnce) {
    sim::BusModel bus;
    ASSERT_EQ(bus.loadFile(std::string(METERSCOPE_SOURCE_DIR) + "/sim/demo/demo-bus.txt"), "");
    EXPECT_GE(bus.slaves.size(), 10u);
    const auto multi = std::find_if(bus.slaves.begin(), bus.slaves.end(),
                                    [](const sim::MeterDefinition& s) { return s.telegrams.size() > 1; });
    ASSERT_NE(multi, bus.slaves.end());
    // The real first telegram already ends with DIF 1Fh; it must not be doubled.
    sim::VirtualClock clock;
    sim::InProcessMaster master(bus, clock);
    const Bytes init = simtest::Init(3, 1),
                req = simtest::ReqUd2(static_cast<std::uint8_t>(multi->primary));
    master.write(init.data(), 6);
    master.write(req.data(), 5);
    clock.advance(2000);
    Bytes answer(300);
    answer.resize(static_cast<std::size_t>(master.read(answer.data(), 300)));
    ASSERT_TRUE(simtest::ValidLong(answer));
    EXPECT_EQ(answer[answer.size() - 3], 0x1F);
    EXPECT_NE(answer[answer.size() - 4], 0x1F);
}

}  // namespace
