// meterscope-sim's transparent links through the real program: the pseudo-terminal as a
// level converter, the raw TCP gateway and the RFC 2217 gateway.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "SimChild.h"
#include "SimTestSupport.h"
#include "TestFiles.h"

using namespace simtest;
using ms::Bytes;
namespace fs = std::filesystem;

namespace {

// Meter 5 at 9600 EVEN answers with FFh bytes in its records; meter 6 at 1200 NONE.
const char* kBus =
    "[slave]\n"
    "primary = 5\n"
    "id = 12345678\n"
    "manufacturer = KAM\n"
    "telegram = 04 13 FF FF 00 00\n"
    "baud = 9600\n"
    "parity = even\n"
    "[slave]\n"
    "primary = 6\n"
    "id = 87654321\n"
    "telegram = 04 13 E8 03 00 00\n"
    "baud = 1200\n"
    "parity = none\n";

constexpr std::uint8_t IAC = 0xFF, WILL = 0xFB, DO = 0xFD, SB = 0xFA, SE = 0xF0, COM = 44;

// The number follows the seven bytes 68 L L 68 C A CI, lowest digits first, so 12345678 reads 78
// 56 34 12. A shorter answer gives an empty result, which fails the comparison instead of reading
// past the end.
Bytes IdOf(const Bytes& rspUd) {
    return rspUd.size() < 11 ? Bytes{} : Bytes(rspUd.begin() + 7, rspUd.begin() + 11);
}

// A partial write counts as a failure. The ASSERT leaves this helper but not the test that called
// it.
void Send(int fd, const Bytes& bytes) {
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// Sets the port as the program does: raw, the rate, parity flags as given.
void SetPort(int fd, speed_t speed, tcflag_t parity = PARENB) {
    termios t{};
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    cfmakeraw(&t);
    // cfmakeraw() clears the parity flag, so the parity has to be added after it.
    t.c_cflag |= CLOCAL | CREAD | parity;
    cfsetspeed(&t, speed);
    ASSERT_EQ(tcsetattr(fd, TCSANOW, &t), 0);
}

// This knows nothing of Telnet commands and fits a stretch of pure data: FF FF FF FF becomes FF
// FF, and a lone FFh is kept.
Bytes Undouble(const Bytes& in) {
    Bytes out;
    for (std::size_t i = 0; i < in.size(); ++i) {
        out.push_back(in[i]);
        if (in[i] == IAC && i + 1 < in.size() && in[i + 1] == IAC) ++i;
    }
    return out;
}

// The fixture owns the directory, the running simulator and the open descriptors of one test, and
// gives them up in TearDown() even when an ASSERT ends the test early.
class TransparentLinks : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test name keep tests that run at the same time out of each
        // other's files.
        dir = fs::temp_directory_path() /
              ("meterscope-links-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
        // The stream is a temporary, so the file is written and closed at the end of this
        // statement, before start() passes its path on.
        std::ofstream(dir / "bus.txt") << kBus;
    }
    void TearDown() override {
        // The test's ends of the links are closed first, then the simulator object goes, and the
        // directory with its log and link is removed last.
        for (int fd : fds) close(fd);
        sim.reset();
        fs::remove_all(dir);
    }
    void start(std::vector<std::string> extra) {
        std::vector<std::string> args = {"--bus",      (dir / "bus.txt").string(),
                                         "--pty-link", (dir / "ttyMBUS").string(),
                                         "--log",      (dir / "sim.log").string()};
        args.insert(args.end(), extra.begin(), extra.end());
        sim = std::make_unique<SimChild>(args, dir / "out.txt");
        // A failure here returns from start() and not from the test, so the program's output is
        // added to the message to explain the failures that follow.
        ASSERT_TRUE(sim->running()) << sim->output();
    }
    // Passing the descriptor through lets a call wrap open() or Connect() directly. The test must
    // not close it itself, since TearDown() will.
    int keep(int fd) {
        fds.push_back(fd);
        return fd;
    }
    int openPty(speed_t speed) {
        // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test
        // process.
        const int fd = keep(open((dir / "ttyMBUS").c_str(), O_RDWR | O_NOCTTY));
        EXPECT_GE(fd, 0);
        // The rate is set before a byte is written, because the simulator takes the bus rate from
        // the terminal.
        SetPort(fd, speed);
        return fd;
    }

    fs::path dir;
    std::unique_ptr<SimChild> sim;
    std::vector<int> fds;
};

TEST_F(TransparentLinks, PseudoTerminalAnswersAtTheRateSetOnIt) {
    start({"--pty-transparent"});
    const int fd = openPty(B9600);
    Send(fd, ReqUd2(5));
    const Bytes answer = Collect(fd);
    ASSERT_TRUE(ValidLong(answer));
    EXPECT_EQ(IdOf(answer), (Bytes{0x78, 0x56, 0x34, 0x12}));
    Send(fd, SndNke(6));
    EXPECT_TRUE(Silence(fd).empty()) << "the 1200 bps meter does not hear 9600";

    SetPort(fd, B1200);  // read afresh for the next request
    Send(fd, SndNke(6));
    EXPECT_EQ(Collect(fd), Bytes{0xE5});
    // The hardware's initialisation command means nothing here: still at 1200.
    Send(fd, Init(5, 1));
    // Init(5, 1) is the command for 9600 EVEN, which is meter 5's setting. Had it been obeyed,
    // meter 5 would answer here, so its silence shows that the command was passed over.
    Send(fd, SndNke(5));
    EXPECT_TRUE(Silence(fd).empty());

    // A pty keeps no parity: meters are told apart by rate only.
    SetPort(fd, B9600, PARENB | PARODD);
    // PARENB with PARODD asks for odd parity, yet meter 5, set to even, still answers.
    Send(fd, SndNke(5));
    EXPECT_EQ(Collect(fd), Bytes{0xE5});
    SetPort(fd, B115200);
    Send(fd, SndNke(5));
    EXPECT_TRUE(Silence(fd).empty());
    EXPECT_TRUE(sim->output().find("transparent level converter") != std::string::npos);
    // 10 7B 05 80 16 is ReqUd2(5) from the start of the test, with the checksum 7B + 05 = 80. The
    // word "serial" names the link it came in by.
    EXPECT_TRUE(mstest::Slurp(dir / "sim.log").find("from-pc serial 10 7B 05 80 16") !=
                std::string::npos);
}

TEST_F(TransparentLinks, EchoComesBeforeTheAnswer) {
    start({"--pty-transparent", "--echo"});
    const int fd = openPty(B9600);
    Send(fd, SndNke(5));
    // The five request bytes 10 40 05 45 16 come back first and the meter's E5h follows them.
    EXPECT_EQ(Collect(fd), Cat(SndNke(5), {0xE5}));
    Send(fd, SndNke(6));  // nobody answers at 9600: the echo alone
    EXPECT_EQ(Collect(fd), SndNke(6));
}

TEST_F(TransparentLinks, RawTcpJoinsRequestsAndAnswersInPieces) {
    // Port 0 lets the system choose a free port, which the test then reads from the program's
    // output.
    start({"--tcp", "127.0.0.1:0", "--tcp-rate", "9600E"});
    const int port = sim->portAfter("TCP gateway (raw, 9600E)");
    ASSERT_GT(port, 0) << sim->output();
    const int s = keep(Connect(port));
    const Bytes req = ReqUd2(5);
    // The request goes out as 10 7B, then 05, then 80 16. The pauses make it likely that the
    // gateway reads three pieces, which it has to join into one frame.
    Send(s, {req[0], req[1]});
    usleep(30000);
    Send(s, {req[2]});
    usleep(30000);
    Send(s, {req[3], req[4]});
    int pieces = 0;
    const Bytes answer = Collect(s, 1500, 150, &pieces);
    ASSERT_TRUE(ValidLong(answer));
    EXPECT_GT(pieces, 1) << "the answer leaves byte by byte as it comes off the line";
    // A long frame in two pieces, the first ending inside its header.
    const Bytes select = Select("12345678");
    // The first piece is 68 0B 0B: the length is there, but the second 68h that completes the
    // frame start is not.
    Send(s, Bytes(select.begin(), select.begin() + 3));
    usleep(30000);
    Send(s, Bytes(select.begin() + 3, select.end()));
    EXPECT_EQ(Collect(s), Bytes{0xE5});
    Send(s, SndNke(6));
    EXPECT_TRUE(Silence(s).empty()) << "the gateway's line runs at 9600 EVEN only";

    // One client at a time: a second one is closed at once, the first goes on.
    const int second = keep(Connect(port));
    pollfd p{second, POLLIN, 0};
    // Waiting with a limit of 2 s makes the test fail, rather than hang in read(), if the second
    // connection is left open.
    ASSERT_EQ(poll(&p, 1, 2000), 1);
    std::uint8_t byte = 0;
    // A read of 0 bytes means that the other side has closed the connection. A greeting or data
    // sent first would give 1.
    EXPECT_EQ(read(second, &byte, 1), 0);
    Send(s, SndNke(5));
    EXPECT_EQ(Collect(s), Bytes{0xE5});
    EXPECT_TRUE(mstest::Slurp(dir / "sim.log").find("from-pc tcp 10 7B 05 80 16") !=
                std::string::npos);
}

TEST_F(TransparentLinks, Rfc2217SetsTheLineAndDoublesFF) {
    start({"--rfc2217", "127.0.0.1:0"});
    const int port = sim->portAfter("RFC 2217");
    ASSERT_GT(port, 0) << sim->output();
    const int s = keep(Connect(port));
    // The greeting comes without a request and is read here, so that it does not mix with the
    // replies checked next.
    EXPECT_EQ(Collect(s),
              (Bytes{IAC, WILL, 0, IAC, DO, 0, IAC, WILL, 3, IAC, DO, 3, IAC, DO, COM}));
    // The serial settings count only once the client has agreed to option 44, so this goes before
    // SetLine().
    Send(s, {IAC, WILL, COM});
    Send(s, SetLine(9600, 3));
    // The line settings are confirmed in order: 9600 as 00 00 25 80, 8 data bits, parity 3 for
    // EVEN and 1 stop bit.
    EXPECT_EQ(Collect(s), Cat(Cat(ComPort(101, {0, 0, 0x25, 0x80}), ComPort(102, {8})),
                              Cat(ComPort(103, {3}), ComPort(104, {1}))));

    // A wildcard selection: its FFh bytes go doubled; the meter's answer holds FFh
    // bytes, which come doubled.
    const Bytes select = Select("1234FFFF");
    // The number 1234FFFF gives two FFh bytes and the open fields after it four more, so the 17
    // bytes of the frame become 23.
    Bytes doubled;
    for (auto b : select) {
        doubled.push_back(b);
        if (b == IAC) doubled.push_back(IAC);
    }
    Send(s, doubled);
    EXPECT_EQ(Collect(s), Bytes{0xE5});
    // FDh addresses the meter that the selection has just picked, so this answer also proves that
    // the doubled frame arrived intact.
    Send(s, ReqUd2(0xFD));
    const Bytes raw = Collect(s);
    // The record holds 13 FF FF 00, which is 13 FF FF FF FF 00 on the connection.
    EXPECT_TRUE(Contains(raw, {0x13, IAC, IAC, IAC, IAC, 0x00}));
    // The L field counts the bytes before doubling, so the raw answer would fail the length check
    // in ValidLong().
    const Bytes answer = Undouble(raw);
    ASSERT_TRUE(ValidLong(answer));
    EXPECT_EQ(IdOf(answer), (Bytes{0x78, 0x56, 0x34, 0x12}));

    // The parity counts here, unlike on a pty.
    Send(s, SetLine(1200, 3));
    // The confirmations are read away here, otherwise they would break the silence expected next.
    Collect(s);
    Send(s, SndNke(6));
    EXPECT_TRUE(Silence(s).empty());
    // Parity 1 is NONE. With the rate unchanged at 1200, the parity alone decides that meter 6 now
    // answers.
    Send(s, SetLine(1200, 1));
    Collect(s);
    Send(s, SndNke(6));
    EXPECT_EQ(Collect(s), Bytes{0xE5});
}

TEST_F(TransparentLinks, ListenerTrafficReachesThePtyAndTcp) {
    start({"--listen", "20", "--pty-transparent", "--tcp", "127.0.0.1:0"});
    const int port = sim->portAfter("TCP gateway (raw");
    ASSERT_GT(port, 0) << sim->output();
    const int s = keep(Connect(port));
    const int fd = openPty(B9600);
    // The other master polls meter 5 at 9600 and meter 6 at 1200; a round takes a second
    // or so. Its pauses are 20 ms, so every read ends within one exchange.
    const Bytes exchange = Cat(SndNke(6), {0xE5});
    Bytes fromPty, fromTcp;
    // The reads are joined because an exchange may be cut between two of them. The count of 100
    // ends the wait if one link stays silent, and the checks below then show which.
    for (int i = 0; i < 100 && !(Contains(fromPty, exchange) && Contains(fromTcp, exchange)); ++i) {
        fromPty = Cat(fromPty, Collect(fd, 50, 10));
        fromTcp = Cat(fromTcp, Collect(s, 50, 10));
    }
    EXPECT_TRUE(Contains(fromPty, exchange));
    EXPECT_TRUE(Contains(fromTcp, exchange));
}

TEST_F(TransparentLinks, CommandLine) {
    // The output column is a piece of text that must occur somewhere in what the program prints,
    // and the refused command lines end with exit code 2.
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char* output;
    } cases[] = {
        {{"--help"}, 0, "--pty-transparent"},
        {{"--help"}, 0, "--rfc2217 ADDR:PORT"},
        {{"--tcp", "192.168.1.5:10001"}, 2, "--tcp: 192.168.1.5 is not a loopback address"},
        {{"--rfc2217", "[2001:db8::1]:4000"}, 2, "--rfc2217: 2001:db8::1 is not a loopback"},
        {{"--tcp", "localhost:10001"}, 2, "--tcp: not an IP address: 'localhost'"},
        {{"--tcp", "127.0.0.1"}, 2, "--tcp needs ADDR:PORT"},
        {{"--tcp", "127.0.0.1:70000"}, 2, "--tcp needs ADDR:PORT"},
        {{"--tcp-rate", "2400X"}, 2, "--tcp-rate needs a baud rate and N, O or E"},
        {{"--tcp-rate", "E"}, 2, "--tcp-rate needs a baud rate"},
        {{"--rfc2217"}, 2, "option --rfc2217 needs a value"},
        {{"--echo"}, 2, "--echo needs --pty-transparent, --tcp or --rfc2217"},
    };
    for (const auto& c : cases) {
        // A new process is started for each row, with its own output file beside the one start()
        // uses.
        SimChild run(c.args, dir / "cli.txt");
        EXPECT_EQ(run.exitCode(), c.exitCode) << c.args[0];
        EXPECT_NE(run.output().find(c.output), std::string::npos) << run.output();
    }
    // A loopback address other than 127.0.0.1, and ::1.
    start({"--tcp", "127.0.0.2:0", "--rfc2217", "[::1]:0"});
    // Both gateways run in one process, and a port above 0 shows that the loopback address was
    // accepted and bound.
    EXPECT_GT(sim->portAfter("TCP gateway (raw"), 0);
    EXPECT_GT(sim->portAfter("RFC 2217"), 0);
    sim->terminate();
    EXPECT_EQ(sim->exitCode(), 0);
}

}  // namespace
