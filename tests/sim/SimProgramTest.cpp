// The program meterscope-sim in real time: its pseudo-terminal, its UDP socket, its
// log, its command line. Each test runs the real binary for a second or two.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "SimTestSupport.h"
#include "sim/SimLog.h"
#include "TestFiles.h"

// POSIX leaves it to the program to declare environ. It is handed to posix_spawn so that the
// simulator runs with the test's own environment.
extern char** environ;

using namespace simtest;
using ms::Bytes;
namespace fs = std::filesystem;

namespace {

const std::string kSim = std::string(METERSCOPE_BIN_DIR) + "/meterscope-sim";

// One meter at 9600 bps EVEN, so that answers are quick.
const char* kBus =
    "[slave]\n"
    "primary = 5\n"
    "id = 12345678\n"
    "manufacturer = KAM\n"
    "telegram = 04 13 E8 03 00 00\n"
    "baud = 9600\n"
    "parity = even\n";

// A pid of -1 means that nothing was started, which TearDown relies on when a test never calls
// start().
struct SimRun {
    pid_t pid = -1;
    int status = -1;
};

// Starts the simulator without waiting for it. The argv pointers refer to kSim and to the caller's
// strings, which outlive the posix_spawn call; the casts are there because argv takes char*, not
// const char*.
SimRun Spawn(const std::vector<std::string>& args, const fs::path& output) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(kSim.c_str()));
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // Runs after the file has been opened as descriptor 1, so standard error shares that file and
    // its write position. Error messages can then be found in the same file as normal output.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    SimRun run;
    EXPECT_EQ(posix_spawn(&run.pid, kSim.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    return run;
}

// Polls for at most 5 s (500 times 10 ms) and returns the exit code, or -1 if a signal ended the
// process. On a timeout the child is killed and reaped, so none is left behind, and the test
// fails.
int WaitExit(SimRun& run) {
    for (int i = 0; i < 500; ++i) {
        if (waitpid(run.pid, &run.status, WNOHANG) == run.pid)
            return WIFEXITED(run.status) ? WEXITSTATUS(run.status) : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(run.pid, SIGKILL);
    waitpid(run.pid, &run.status, 0);
    ADD_FAILURE() << "simulator did not end";
    return -1;
}

// Collects what arrives on fd until it has been quiet for quietMs (or 3 s passed).
Bytes Collect(int fd, int quietMs = 150) {
    Bytes out;
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(3)) {
        pollfd p{fd, POLLIN, 0};
        // Silence before the first byte is only waited out, up to the 3 s limit; once something
        // has arrived, a quiet spell ends the collection. A gap inside an answer must therefore
        // stay shorter than quietMs.
        if (poll(&p, 1, quietMs) <= 0) {
            if (!out.empty()) break;
            continue;
        }
        std::uint8_t buffer[512];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) out.insert(out.end(), buffer, buffer + n);
    }
    return out;
}

class SimProgram : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id in the name keeps test processes that run at the same time out of each
        // other's files. Tests within one process reuse the name, which works because TearDown
        // removes the directory.
        dir = fs::temp_directory_path() / ("meterscope-simprog-" + std::to_string(getpid()));
        fs::create_directories(dir);
        std::ofstream(dir / "bus.txt") << kBus;
    }
    void TearDown() override {
        // Kills only a child that is still running. After WaitExit has reaped it, waitpid returns
        // -1 instead of 0, so the old pid, which the system may have given to another process,
        // gets no signal.
        if (run.pid > 0 && waitpid(run.pid, &run.status, WNOHANG) == 0) {
            kill(run.pid, SIGKILL);
            waitpid(run.pid, &run.status, 0);
        }
        fs::remove_all(dir);
    }
    // Starts the simulator and waits for its pty link.
    void start(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"--bus",      (dir / "bus.txt").string(),
                                         "--pty-link", (dir / "ttyMBUS").string(),
                                         "--log",      (dir / "sim.log").string()};
        args.insert(args.end(), extra.begin(), extra.end());
        run = Spawn(args, dir / "out.txt");
        // Asks for the link itself rather than its target, for up to 5 s. If it never appears, the
        // assertion shows what the simulator printed.
        for (int i = 0; i < 500 && !fs::is_symlink(dir / "ttyMBUS"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(fs::is_symlink(dir / "ttyMBUS")) << mstest::Slurp(dir / "out.txt");
        // The link appears before the UDP socket is bound; the start message is last.
        for (int i = 0; i < 500 && mstest::Slurp(dir / "out.txt").find("running") == std::string::npos;
             ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    int openPort() {
        // O_NOCTTY keeps the pseudo-terminal from becoming the test's controlling terminal.
        const int fd = open((dir / "ttyMBUS").c_str(), O_RDWR | O_NOCTTY);
        EXPECT_GE(fd, 0);
        termios t{};
        tcgetattr(fd, &t);
        // Raw mode turns off echo, line buffering and the special meaning of control characters.
        // Without it, bytes of a binary frame could be changed, held back or sent back to the
        // simulator.
        cfmakeraw(&t);
        cfsetspeed(&t, B115200);
        tcsetattr(fd, TCSANOW, &t);
        return fd;
    }
    std::vector<sim::LogEntry> logEntries() {
        std::vector<sim::LogEntry> entries;
        std::istringstream in(mstest::Slurp(dir / "sim.log"));
        std::string line;
        while (std::getline(in, line)) {
            sim::LogEntry e;
            // A line that does not parse fails the test but still adds an entry, so the positions
            // of the later entries keep matching the lines of the log.
            EXPECT_TRUE(sim::ParseLogLine(line, e)) << line;
            entries.push_back(e);
        }
        return entries;
    }

    fs::path dir;
    SimRun run;
};

TEST_F(SimProgram, SerialSideOverAPseudoTerminal) {
    start();
    int fd = openPort();
    const Bytes init = Init(5, 1);  // 9600 EVEN
    ASSERT_EQ(write(fd, init.data(), init.size()), 6);
    const Bytes nke = SndNke(5);
    ASSERT_EQ(write(fd, nke.data(), nke.size()), 5);
    EXPECT_EQ(Collect(fd), Bytes{0xE5});
    // Closing and reopening our end leaves the simulator serving.
    close(fd);
    fd = openPort();
    // No init frame is sent again: the bus setting belongs to the simulator and must survive the
    // closing of the port, or the meter at 9600 EVEN would not hear this request.
    const Bytes req = ReqUd2(5);
    ASSERT_EQ(write(fd, req.data(), req.size()), 5);
    const Bytes answer = Collect(fd);
    ASSERT_TRUE(ValidLong(answer));
    EXPECT_EQ(Bytes(answer.begin() + 7, answer.begin() + 11), (Bytes{0x78, 0x56, 0x34, 0x12}));
    close(fd);

    kill(run.pid, SIGTERM);
    EXPECT_EQ(WaitExit(run), 0);
    // symlink_status looks at the link itself. Following it would report a dangling link as gone,
    // even if the simulator had failed to remove it.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "ttyMBUS"))) << "link removed at the end";
    const auto log = logEntries();
    // The five entries are init, SND_NKE, its E5, the data request and the answer. The log is read
    // after the process has ended, when nothing more can be added to it.
    ASSERT_EQ(log.size(), 5u) << mstest::Slurp(dir / "sim.log");
    EXPECT_EQ(log[0].bytes, init);
    EXPECT_EQ(log[0].direction, sim::Direction::FromPc);
    EXPECT_EQ(log[2].bytes, Bytes{0xE5});
    EXPECT_EQ(log[2].direction, sim::Direction::ToPc);
    EXPECT_EQ(log[4].bytes, answer);
    // The answer took at least its own wire time at 9600 bps after the request.
    EXPECT_GE(log[4].timeMs - log[3].timeMs,
              static_cast<std::int64_t>(answer.size() * 11 * 1000 / 9600));
}

TEST_F(SimProgram, ReactionAndGapsReachThePseudoTerminal) {
    // Replaces the bus file from SetUp before the simulator reads it. The added keys follow the
    // last line of the [slave] section and so apply to that meter.
    std::ofstream(dir / "bus.txt") << kBus << "reaction = 330 bits + 50 ms\n"
                                   << "gap = 60 ms after 10\n";
    start();
    const int fd = openPort();
    const Bytes init = Init(5, 1), req = ReqUd2(5);  // 9600 EVEN
    ASSERT_EQ(write(fd, init.data(), init.size()), 6);
    ASSERT_EQ(write(fd, req.data(), req.size()), 5);
    // The 60 ms gap inside the answer is shorter than the 150 ms of quiet that end the collection,
    // so both parts arrive in one result.
    const Bytes answer = Collect(fd);
    close(fd);
    ASSERT_TRUE(ValidLong(answer));
    kill(run.pid, SIGTERM);
    EXPECT_EQ(WaitExit(run), 0);
    const auto log = logEntries();
    // Init, request and answer: the gap does not split the answer into two log entries.
    ASSERT_EQ(log.size(), 3u) << mstest::Slurp(dir / "sim.log");
    // At least: 330 bit times and 50 ms before the answer, 60 ms inside it, and the
    // wire time of its bytes, all at 9600 bps.
    const auto leastMs =
        static_cast<std::int64_t>(50 + 60 + (330 + answer.size() * 11) * 1000 / 9600);
    // With 27 bytes the bound is 50 + 60 + (330 + 297) * 1000 / 9600 = 175 ms. It is only a lower
    // limit, because a busy machine can add any delay in real time.
    EXPECT_GE(log[2].timeMs - log[1].timeMs, leastMs);
}

TEST_F(SimProgram, UdpSideAnswersItsPeerOnly) {
    const int probe = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &any.sin_addr);
    socklen_t length = sizeof any;
    // The port in the address is 0, so the system picks a free one and getsockname tells which.
    // The simulator needs the number on its command line before it starts.
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    getsockname(probe, reinterpret_cast<sockaddr*>(&any), &length);
    const int port = ntohs(any.sin_port);
    close(probe);  // a free port for the simulator
    start({"--udp", "127.0.0.1:" + std::to_string(port), "--udp-peer", "127.0.0.1"});

    // Binding to a chosen loopback address sets the sender address the simulator sees. That lets
    // one machine play both the permitted peer and a stranger.
    auto socketAt = [](const char* host) {
        const int s = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, host, &a.sin_addr);
        EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        return s;
    };
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    auto exchange = [&](int s, const Bytes& d) {
        sendto(s, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        pollfd p{s, POLLIN, 0};
        // Waits up to a second for one datagram and reads just that one, so an answer split over
        // several datagrams would fail the comparison. A failed recv gives -1, which becomes an
        // empty result.
        if (poll(&p, 1, 1000) <= 0) return Bytes{};
        Bytes b(1000);
        b.resize(static_cast<std::size_t>(std::max<ssize_t>(0, recv(s, b.data(), b.size(), 0))));
        return b;
    };
    auto text = [](const std::string& s, const Bytes& tail) {
        Bytes b(s.begin(), s.end());
        b.insert(b.end(), tail.begin(), tail.end());
        return b;
    };
    const int pc = socketAt("127.0.0.1");
    const Bytes done = {'D', 'o', 'n', 'e'};
    // 25 80 is 2580h = 9600, and 02 stands for EVEN. This is the meter's own setting, without
    // which the data request further down would get no answer.
    EXPECT_EQ(exchange(pc, text("Korvex_S_M=", {0x00, 0x00, 0x25, 0x80, 0x2C, 0x02})), done);
    EXPECT_EQ(exchange(pc, text("Korvex_S_S=", {0x00, 0x00, 0x25, 0x80, 0x2C, 0x02})), done);
    EXPECT_EQ(exchange(pc, text("Korvex_F_M=", {'1'})), done);
    EXPECT_TRUE(ValidLong(exchange(pc, ReqUd2(5))));
    const int stranger = socketAt("127.0.0.3");
    EXPECT_TRUE(exchange(stranger, SndNke(5)).empty());
    close(pc);
    close(stranger);

    kill(run.pid, SIGINT);
    // SIGINT ends the program as cleanly as SIGTERM does in the serial tests: with exit code 0.
    EXPECT_EQ(WaitExit(run), 0);
    int fromPc = 0;
    for (const auto& e : logEntries()) fromPc += e.direction == sim::Direction::FromPc;
    // Three commands and one data request came from the permitted peer.
    EXPECT_EQ(fromPc, 4) << "the stranger's datagram is not taken";
}

// Runs the program without a fixture start, since each case is expected to end by itself: with 0
// after the help text and with 2 after a bad option or bus file.
TEST_F(SimProgram, CommandLineAndBadFiles) {
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char* output;
    } cases[] = {
        {{"--help"}, 0, "--pty-link PATH"},
        {{"--help"}, 0, "reaction = spread [SEED]"},
        {{"--help"}, 0, "setting-delay = MS"},
        {{"--bus", "BADTIMING"}, 2, "line 3: reaction must be 11..330 bits"},
        {{"--bogus"}, 2, "unknown option '--bogus'"},
        {{"--udp", "127.0.0.1"}, 2, "--udp needs ADDR:PORT"},
        {{"--bus"}, 2, "needs a value"},
        {{"--bus", "BADBUS"}, 2, "line 2: baud must be one of"},
        {{"--bus", "MISSING"}, 2, "cannot read bus description"},
    };
    // The faulty key is on the second line here and on the third in the next file, where 400 bits
    // exceed the upper limit of 330; the expected messages name these lines.
    std::ofstream(dir / "bad.txt") << "[slave]\nbaud = 1\ntelegram = 00\n";
    std::ofstream(dir / "timing.txt") << "[slave]\ntelegram = 00\nreaction = 400 bits\n";
    for (auto& c : cases) {
        // The capitalised words in the table stand for paths that are known only once the fixture
        // has made its directory. missing.txt is deliberately never written.
        for (auto& a : c.args) {
            if (a == "BADBUS") a = (dir / "bad.txt").string();
            if (a == "MISSING") a = (dir / "missing.txt").string();
            if (a == "BADTIMING") a = (dir / "timing.txt").string();
        }
        // Spawn truncates the output file, so text from an earlier case cannot satisfy the search
        // below.
        SimRun r = Spawn(c.args, dir / "cli.txt");
        EXPECT_EQ(WaitExit(r), c.exitCode) << c.args[0];
        EXPECT_NE(mstest::Slurp(dir / "cli.txt").find(c.output), std::string::npos)
            << mstest::Slurp(dir / "cli.txt");
    }
}

}  // namespace
