// Listener mode: the second master's polling cycle and timing, and what the hardware passes
// on over each link; in process on the virtual clock and through the real program.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bus/Link.h"
#include "sim/BusModel.h"
#include "sim/ListeningBus.h"
#include "sim/SimLog.h"
#include "sim/VirtualClock.h"

namespace {

namespace fs = std::filesystem;
using ms::Bytes;

sim::MeterDefinition Meter(int primary, const std::string& id) {
    sim::MeterDefinition spec;
    spec.primary = primary;
    spec.id = id;
    spec.manufacturer = 0x2C2D;
    spec.telegrams = {{0x04, 0x13, 0x10, 0x27, 0x00, 0x00}};
    spec.reaction = sim::Reaction::Fixed;
    spec.reactionTime = {11, 10};
    return spec;
}

Bytes Ascii(const std::string& text, Bytes tail = {}) {
    Bytes b(text.begin(), text.end());
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
}

TEST(ListenerMode, SecondMasterPollsEveryMeterInTurn) {
    sim::BusModel model;
    model.slaves = {Meter(1, "11111111"), Meter(2, "22222222")};
    sim::VirtualClock clock;
    sim::ListeningBus hardware(model, clock, 50);
    hardware.start();
    clock.advance(3000);
    const auto& heard = hardware.heard();
    ASSERT_GE(heard.size(), 18u);
    // Per meter: SND_NKE, REQ_UD2 to its address, its selection, REQ_UD2 to FDh; each answered.
    const std::vector<std::pair<Bytes, bool>> start = {
        {{0x10, 0x40, 0x01, 0x41, 0x16}, true},
        {{0xE5}, false},
        {{0x10, 0x7B, 0x01, 0x7C, 0x16}, true},
    };
    for (std::size_t i = 0; i < start.size(); ++i) {
        EXPECT_EQ(heard[i].bytes, start[i].first) << i;
        EXPECT_EQ(heard[i].fromMaster, start[i].second) << i;
    }
    EXPECT_EQ(heard[3].bytes.size(), 27u);  // RSP_UD
    EXPECT_EQ(heard[4].bytes[6], 0x52);     // selection, CI 52h
    EXPECT_EQ(heard[7].bytes[5], 0x01);     // meter 1 answers at FDh
    EXPECT_EQ(heard[8].bytes, (Bytes{0x10, 0x40, 0x02, 0x42, 0x16}));
    EXPECT_EQ(heard[16].bytes, (Bytes{0x10, 0x40, 0x01, 0x41, 0x16}));  // and round again
    // An answer starts 11 bits + 10 ms after its request; the next request starts 50 ms
    // after the answer. Times are those of the last byte, at 2400 bps (4.58 ms a byte).
    const auto wire = [](const Bytes& b) { return 4.583 * static_cast<double>(b.size()); };
    for (std::size_t i = 0; i + 2 < heard.size(); i += 2) {
        EXPECT_NEAR(heard[i + 1].endMs - heard[i].endMs, 4.583 + 10 + wire(heard[i + 1].bytes), 2)
            << i;
        EXPECT_NEAR(heard[i + 2].endMs - heard[i + 1].endMs, 50 + wire(heard[i + 2].bytes), 2) << i;
    }
    // On the serial side every byte comes through.
    std::size_t bytes = 0;
    for (const auto& f : heard) bytes += f.bytes.size();
    EXPECT_GE(static_cast<std::size_t>(hardware.bytesWaiting()), bytes);
}

TEST(ListenerMode, DatagramsOnlyWhileSetToListen) {
    sim::BusModel model;
    model.slaves = {Meter(1, "11111111")};
    sim::VirtualClock clock;
    sim::ListeningBus hardware(model, clock, 20);
    bool sniffing = true;
    hardware.setSnifferFlag([&] { return sniffing; });
    auto& slot = hardware.slot();
    slot.setExpectedSender("127.0.0.2");
    hardware.start();
    clock.advance(500);
    EXPECT_EQ(slot.queued(), 0u);  // a master passes nothing on

    const auto send = [&](const Bytes& d) {
        hardware.sendTo("127.0.0.2", 502, d.data(), d.size());
    };
    send(Ascii("Korvex_F_M=3"));
    clock.advance(500);
    Bytes first;
    ASSERT_TRUE(slot.takeQueued(first));
    EXPECT_EQ(first, Ascii("Done"));  // the confirmation comes before anything heard
    const std::size_t frames = slot.queued();
    EXPECT_GE(frames, 6u);
    send(Ascii("Korvex_F_M=1"));
    clock.advance(500);
    EXPECT_LE(slot.queued(), frames + 2);  // at most the ones under way, and "Done"
}

// The real program: the second master's bytes reach the pseudo-terminal, and the log.
class ListenerProgram : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("meterscope-listen-" + std::to_string(getpid()));
        fs::create_directories(dir);
        std::ofstream(dir / "bus.txt") << "[slave]\nprimary = 7\nid = 77777777\nbaud = 9600\n"
                                          "parity = none\ntelegram = 04 13 10 27 00 00\n";
    }
    void TearDown() override {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        fs::remove_all(dir);
    }
    int run(const std::vector<std::string>& args, bool wait) {
        const std::string program = METERSCOPE_BIN_DIR "/meterscope-sim";
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, (dir / "out.txt").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        EXPECT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        if (!wait) return 0;
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string read(const fs::path& p) {
        std::ifstream in(p);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    fs::path dir;
    pid_t pid = -1;
};

TEST_F(ListenerProgram, PassesTheOtherMastersTrafficToThePseudoTerminal) {
    run({"--bus", (dir / "bus.txt").string(), "--pty-link", (dir / "tty").string(), "--log",
         (dir / "sim.log").string(), "--listen", "30"},
        false);
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    std::vector<std::string> toPc;
    std::istringstream log(read(dir / "sim.log"));
    for (std::string line; std::getline(log, line);) {
        sim::LogEntry e;
        ASSERT_TRUE(sim::ParseLogLine(line, e)) << line;
        EXPECT_EQ(e.direction, sim::Direction::ToPc);
        EXPECT_EQ(e.link, sim::LinkSide::Serial);
        toPc.push_back(line.substr(line.find(" serial ") + 8));
    }
    ASSERT_GE(toPc.size(), 8u) << read(dir / "out.txt");
    EXPECT_EQ(toPc[0], "10 40 07 47 16");
    EXPECT_EQ(toPc[1], "E5");
    EXPECT_EQ(toPc[2], "10 7B 07 82 16");
    EXPECT_EQ(toPc[3].substr(0, 18), "68 15 15 68 08 07 ");
}

TEST_F(ListenerProgram, RefusesABadPause) {
    for (const char* bad : {"x", "-1", "10ms"}) {
        EXPECT_EQ(run({"--listen", bad}, true), 2) << bad;
        EXPECT_NE(read(dir / "out.txt").find("--listen needs a pause in ms"), std::string::npos);
    }
    EXPECT_EQ(run({"--help"}, true), 0);
    EXPECT_NE(read(dir / "out.txt").find("--listen MS"), std::string::npos);
}

}  // namespace
