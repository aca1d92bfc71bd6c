// meterscope-bus as a user runs it: every command over every link kind against the
// simulator program (and ser2net for the gateways), bad command lines, Ctrl+C.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "MiniJson.h"
#include "Ser2Net.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kBin = METERSCOPE_BIN_DIR;
const std::string kDemoBus = METERSCOPE_SOURCE_DIR "/sim/demo/demo-bus.txt";

struct ToolRun {
    int status = -1;
    std::string out, err;
};

// A child process with its standard output and error collected; no shell in between.
class Child {
  public:
    Child(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
        int out[2], err[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
        std::vector<std::string> argStore = args, envStore = env;
        std::vector<char*> argv, envp;
        for (auto& a : argStore) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (char** e = environ; *e; ++e) envp.push_back(*e);
        for (auto& e : envStore) envp.push_back(e.data());
        envp.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(err[1]);
        out_ = out[0];
        err_ = err[0];
    }
    ~Child() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
        if (err_ >= 0) ::close(err_);
    }
    void signal(int sig) { ::kill(pid_, sig); }
    // Collects the output until the child ends, at most `limit`.
    ToolRun wait(std::chrono::seconds limit = 120s) {
        ToolRun run;
        const auto end = std::chrono::steady_clock::now() + limit;
        bool outOpen = true, errOpen = true;
        while ((outOpen || errOpen) && std::chrono::steady_clock::now() < end) {
            pollfd p[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
            if (::poll(p, 2, 100) <= 0) continue;
            char buffer[4096];
            for (int i = 0; i < 2; ++i) {
                if (!p[i].revents) continue;
                const ssize_t n = ::read(p[i].fd, buffer, sizeof buffer);
                if (n <= 0)
                    (i == 0 ? outOpen : errOpen) = false;
                else
                    (i == 0 ? run.out : run.err).append(buffer, static_cast<std::size_t>(n));
            }
        }
        if (outOpen || errOpen) ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return run;
    }

  private:
    pid_t pid_ = -1;
    int out_ = -1, err_ = -1;
};

ToolRun Bus(std::vector<std::string> args, const std::vector<std::string>& env = {}) {
    args.insert(args.begin(), kBin + "/meterscope-bus");
    return Child(args, env).wait();
}

std::vector<ms::test::Json> JsonLines(const std::string& out) {
    std::vector<ms::test::Json> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(ms::test::ParseJson(line));
    return lines;
}

class BusTool : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::temp_directory_path() / (std::string("ms_bus_") + info->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        sim.reset();
        fs::remove_all(dir);
    }
    // The simulator on the demo bus with a pseudo-terminal at dir/bus.
    void startSim(std::vector<std::string> extra, const std::string& busFile = kDemoBus) {
        std::vector<std::string> args = {kBin + "/meterscope-sim", "--bus", busFile, "--pty-link", port(),
                                         "--log", (dir / "sim.log").string()};
        args.insert(args.end(), extra.begin(), extra.end());
        sim = std::make_unique<Child>(args);
        for (int i = 0; i < 500 && !fs::exists(port()); ++i) std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(fs::exists(port()));
    }
    std::string port() const { return (dir / "bus").string(); }

    fs::path dir;
    std::unique_ptr<Child> sim;
};

// The demo meter 12000071 at address 1: its volume record 0C 13 (BCD 00012349) reads 123.49 m³.
void ExpectDemoWaterMeter(const ToolRun& run) {
    ASSERT_EQ(run.status, 0) << run.err;
    const auto lines = JsonLines(run.out);
    ASSERT_EQ(lines.size(), 1u) << run.out;
    EXPECT_EQ(lines[0]["slave"]["Secondary_Addresss"].str, "12000071");
    EXPECT_EQ(lines[0]["slave"]["descManifacture"].str, "ACW");
    const auto& records = lines[0]["records"].arr;
    ASSERT_EQ(records.size(), 8u);
    EXPECT_DOUBLE_EQ(records[4]["value"].num, 123.49);
    EXPECT_EQ(records[4]["unit"].str, "m³");
}

TEST_F(BusTool, ReadAndSendOverEveryLinkKind) {
    const std::uint16_t udp = mstest::Ser2Net::FreePort(), tcp = mstest::Ser2Net::FreePort();
    startSim({"--pty-transparent", "--tcp", "127.0.0.1:" + std::to_string(tcp), "--udp",
              "127.0.0.2:" + std::to_string(udp), "--udp-peer", "127.0.0.1"});
    mstest::Ser2Net gateway(dir, port(), mstest::Ser2Net::Mode::Rfc2217);
    ASSERT_TRUE(gateway.started()) << gateway.error();
    const std::vector<std::string> udpEnv = {"METERSCOPE_UDP_BIND=127.0.0.1",
                                             "METERSCOPE_UDP_PORT=" + std::to_string(udp)};
    struct Case {
        std::string link;
        std::vector<std::string> env;
    };
    // The pseudo-terminal is the converter's, and ser2net holds it while a client is
    // connected: the converter is read first, the gateways after.
    const Case cases[] = {
        {"serial:" + port(), {}},
        {"tcp:127.0.0.1:" + std::to_string(tcp), {}},
        {"rfc2217:127.0.0.1:" + std::to_string(gateway.port()), {}},
        {"qd4091-udp:127.0.0.2", udpEnv},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        ExpectDemoWaterMeter(Bus({"read", "--link", c.link, "--address", "1", "--window", "standard", "--json"}, c.env));
        ExpectDemoWaterMeter(Bus({"read", "--link", c.link, "--id", "12000071", "--json"}, c.env));
        const ToolRun sent = Bus({"send", "--link", c.link, "10 40 01 41 16"}, c.env);
        EXPECT_EQ(sent.status, 0) << sent.err;
        EXPECT_EQ(sent.out, "E5\n");
        // Nobody at address 99.
        const ToolRun none = Bus({"read", "--link", c.link, "--address", "99", "--window", "standard"}, c.env);
        EXPECT_EQ(none.status, 1);
        EXPECT_EQ(none.err, "meterscope-bus: no data answer from the meter at primary address 99\n");
    }
}

TEST_F(BusTool, QD4091SerialScanWritesAProjectTheToolsRead) {
    startSim({});
    const fs::path project = dir / "Plant";
    const ToolRun scan = Bus({"scan", "secondary", "--link", "qd4091-serial:" + port(), "--rates", "2400E",
                          "--window", "standard", "--project", project.string(), "--json"});
    ASSERT_EQ(scan.status, 0) << scan.err;
    std::set<std::string> ids;
    for (const auto& line : JsonLines(scan.out)) ids.insert(line["slave"]["Secondary_Addresss"].str);
    EXPECT_EQ(ids, (std::set<std::string>{"4990254", "6855817", "8006491", "8420624", "12000071", "12345678",
                                          "26718590", "30100608", "44493951", "66660205"}));
    // Standard error is no terminal here: plain progress lines.
    EXPECT_NE(scan.err.find("2400 bps EVEN, id "), std::string::npos) << scan.err;
    EXPECT_EQ(scan.err.find('\r'), std::string::npos);

    const ToolRun show = Child({kBin + "/meterscope-project", "show", project.string()}).wait();
    ASSERT_EQ(show.status, 0) << show.err;
    const ms::test::Json doc = ms::test::ParseJson(show.out);
    EXPECT_EQ(doc["slaves"].arr.size(), 10u);
    EXPECT_EQ(doc["project"]["ComPortName"].str, port());
    EXPECT_EQ(doc["project"]["BaudRate_text"].str, "2400");
    EXPECT_EQ(doc["project"]["AnswerWindow"].str, "Standard");

}

TEST_F(BusTool, ListenPrintsFramesAndTheMetersHeard) {
    // Answers come 40 ms after a request: a gap of 15 ms tells them apart.
    const fs::path bus = dir / "listen-bus.txt";
    std::ofstream(bus) << "[slave]\nprimary = 3\nid = 12345678\nbaud = 2400\nparity = even\n"
                          "reaction = 11 bits + 40 ms\ntelegram = 04 06 39 30 00 00\n";
    const std::uint16_t tcp = mstest::Ser2Net::FreePort();
    for (const std::string& link : {"qd4091-serial:" + port(), "tcp:127.0.0.1:" + std::to_string(tcp)}) {
        SCOPED_TRACE(link);
        sim.reset();
        fs::remove(dir / "sim.log");
        startSim({"--listen", "150", "--tcp", "127.0.0.1:" + std::to_string(tcp)}, bus.string());
        const ToolRun heard = Bus({"listen", "--link", link, "--seconds", "3", "--gap", "15", "--json"});
        ASSERT_EQ(heard.status, 0) << heard.err;
        std::set<std::string> directions;
        std::set<std::string> slaves;
        bool first = true;
        for (const auto& line : JsonLines(heard.out)) {
            // Listening may begin in the middle of a frame: its tail is no frame of its own.
            if (line.has("frame") && !std::exchange(first, false)) directions.insert(line["frame"]["direction"].str);
            if (line.has("slave")) slaves.insert(line["slave"]["Secondary_Addresss"].str);
        }
        EXPECT_EQ(directions, (std::set<std::string>{"master", "slave"})) << heard.out;
        EXPECT_EQ(slaves, std::set<std::string>{"12345678"});
        // Listening sends nothing to the bus: at most the master got its setting.
        std::ifstream log(dir / "sim.log");
        for (std::string line; std::getline(log, line);) {
            if (line.find("from-pc") != std::string::npos) {
                EXPECT_NE(line.find("A5 5A 84"), std::string::npos) << line;
            }
        }
    }
}

TEST_F(BusTool, SetAddressThenTheMeterAnswersThere) {
    const std::uint16_t telnet = mstest::Ser2Net::FreePort();
    startSim({"--pty-transparent", "--rfc2217", "127.0.0.1:" + std::to_string(telnet)});
    struct Case {
        std::string link, id, address;
    };
    const Case cases[] = {
        {"serial:" + port(), "12000071", "77"},
        {"rfc2217:127.0.0.1:" + std::to_string(telnet), "12345678", "78"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        const ToolRun set = Bus({"set-address", "--link", c.link, "--id", c.id, "--new", c.address, "--window", "standard"});
        ASSERT_EQ(set.status, 0) << set.err;
        EXPECT_EQ(set.out, "changed: " + c.id + " -> primary address " + c.address + "\n");
        const ToolRun read = Bus({"read", "--link", c.link, "--address", c.address, "--window", "standard", "--json"});
        ASSERT_EQ(read.status, 0) << read.err;
        EXPECT_EQ(JsonLines(read.out)[0]["slave"]["Secondary_Addresss"].str, c.id);
        const ToolRun missing = Bus({"set-address", "--link", c.link, "--id", "99999999", "--new", "79", "--window", "standard"});
        EXPECT_EQ(missing.status, 1);
    }
}

TEST_F(BusTool, CtrlCEndsAScanLikeStopAndKeepsWhatWasFound) {
    startSim({});
    const fs::path project = dir / "Stopped";
    // The long window: 2 s per silent address; addresses 0 and 1 answer at once.
    Child scan({kBin + "/meterscope-bus", "scan", "primary", "--link", "qd4091-serial:" + port(), "--rates", "2400E",
                "--project", project.string()});
    std::this_thread::sleep_for(7s);
    scan.signal(SIGINT);
    const auto before = std::chrono::steady_clock::now();
    const ToolRun run = scan.wait(20s);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("id 26718590"), std::string::npos) << run.out;  // address 0
    EXPECT_NE(run.out.find("id 12000071"), std::string::npos) << run.out;  // address 1
    EXPECT_TRUE(fs::exists(project / "ProjMeterscope.xml"));
}

TEST_F(BusTool, BadCommandLinesAndUnreachableLinks) {
    const std::uint16_t closed = mstest::Ser2Net::FreePort();
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;  // the start of the one line on standard error
    };
    const Case cases[] = {
        {{}, 2, "Usage: meterscope-bus COMMAND"},
        {{"probe"}, 2, "meterscope-bus: unknown command 'probe'"},
        {{"read", "--address", "1"}, 2, "meterscope-bus: read needs --link"},
        {{"read", "--link", "modem:/dev/ttyS0", "--address", "1"}, 2, "meterscope-bus: unknown link 'modem:/dev/ttyS0'"},
        {{"read", "--link", "tcp:127.0.0.1", "--address", "1"}, 2, "meterscope-bus: --link tcp:127.0.0.1 needs HOST:PORT"},
        {{"read", "--link", "qd4091-udp:gateway", "--address", "1"}, 2, "meterscope-bus: 'gateway' is not an IPv4 address"},
        {{"read", "--link", "serial:/dev/null", "--address", "251"}, 2, "meterscope-bus: --address needs a number from 0 to 250"},
        {{"read", "--link", "serial:/dev/null", "--id", "1234567O"}, 2, "meterscope-bus: the identification number \"1234567O\" is not valid"},
        {{"read", "--link", "serial:/dev/null", "--rate", "2400X", "--address", "1"}, 2, "meterscope-bus: '2400X' is not a rate"},
        {{"set-address", "--link", "serial:/dev/null", "--id", "12345678", "--new", "300"}, 2, "meterscope-bus: the primary address must be 0 to 250"},
        {{"send", "--link", "serial:/dev/null", "10 4G 01"}, 2, "meterscope-bus: '4G' is not a byte"},
        {{"scan", "secondary", "--link", "tcp:127.0.0.1:10001", "--rates", "2400E,300N"}, 2, "meterscope-bus: a raw TCP gateway runs the bus at the one rate"},
        {{"read", "--link", "serial:/nonexistent/ttyUSB7", "--address", "1"}, 3, "meterscope-bus: cannot open the serial device /nonexistent/ttyUSB7 ("},
        {{"read", "--link", "serial:/dev/null", "--address", "1"}, 3, "meterscope-bus: cannot open the serial device /dev/null (not a serial device)"},
        {{"read", "--link", "tcp:127.0.0.1:" + std::to_string(closed), "--address", "1"}, 3,
         "meterscope-bus: cannot connect to the gateway 127.0.0.1:" + std::to_string(closed) + " (Connection refused)"},
    };
    for (const auto& c : cases) {
        const ToolRun run = Bus(c.args);
        SCOPED_TRACE(c.err);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(run.err.rfind(c.err, 0), 0u) << run.err;
        EXPECT_EQ(run.out, "");
        // One line, but for the usage text of a bare call.
        if (!c.args.empty()) {
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        }
    }
    const ToolRun version = Bus({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("meterscope-bus ", 0), 0u);
    for (const char* command : {"scan", "read", "send", "listen", "set-address"}) {
        const ToolRun help = Bus({command, "--help"});
        EXPECT_EQ(help.status, 0) << command;
        EXPECT_NE(help.out.find(std::string("Usage: meterscope-bus ") + command), std::string::npos) << command;
    }
}

TEST_F(BusTool, RatesTheGatewayDoesNotConfirmAreNeverUsed) {
    // A gateway whose serial side stays at 2400 EVEN, answering every rate request with it.
    const fs::path bus = dir / "two-rates.txt";
    std::ofstream(bus) << "[slave]\nprimary = 3\nid = 12345678\nbaud = 2400\nparity = even\ntelegram = 04 06 39 30 00 00\n"
                          "[slave]\nprimary = 4\nid = 22222222\nbaud = 9600\nparity = even\ntelegram = 04 06 39 30 00 00\n";
    const std::uint16_t telnet = mstest::Ser2Net::FreePort();
    startSim({"--rfc2217", "127.0.0.1:" + std::to_string(telnet), "--rfc2217-fixed", "--tcp-rate", "2400E"},
             bus.string());
    const std::string link = "rfc2217:127.0.0.1:" + std::to_string(telnet);

    // The 9600 pass is skipped and said so; the 2400 meter is recorded once, at 2400.
    const fs::path project = dir / "Plant";
    const ToolRun scan = Bus({"scan", "secondary", "--link", link, "--rates", "2400E,9600E", "--window", "standard",
                              "--project", project.string(), "--json", "--quiet"});
    ASSERT_EQ(scan.status, 0) << scan.err;
    EXPECT_NE(scan.err.find("meterscope-bus: the link did not take 9600 bps EVEN: nothing was scanned at it\n"),
              std::string::npos)
        << scan.err;
    std::vector<std::string> ids;
    for (const auto& line : JsonLines(scan.out)) ids.push_back(line["slave"]["Secondary_Addresss"].str);
    EXPECT_EQ(ids, std::vector<std::string>{"12345678"});
    const ToolRun show = Child({kBin + "/meterscope-project", "show", project.string()}).wait();
    ASSERT_EQ(show.status, 0) << show.err;
    EXPECT_EQ(ms::test::ParseJson(show.out)["slaves"].arr.size(), 1u);

    // Nothing could be set: the link failed, nothing is recorded.
    const fs::path none = dir / "None";
    const ToolRun only9600 = Bus({"scan", "secondary", "--link", link, "--rates", "9600E", "--window", "standard",
                                  "--project", none.string(), "--json", "--quiet"});
    EXPECT_EQ(only9600.status, 3) << only9600.err;
    EXPECT_EQ(only9600.out, "");
    EXPECT_NE(only9600.err.find("the link did not take 9600 bps EVEN"), std::string::npos) << only9600.err;
    EXPECT_FALSE(fs::exists(none / "ProjMeterscope.xml"));
    const ToolRun read = Bus({"read", "--link", link, "--rate", "9600E", "--id", "12345678", "--window", "standard"});
    EXPECT_EQ(read.status, 3) << read.err;
    EXPECT_EQ(read.out, "");
    EXPECT_EQ(read.err, "meterscope-bus: the link did not take 9600 bps EVEN\n");
}

TEST_F(BusTool, SendPutsTheFrameOnTheBusAsTyped) {
    startSim({"--pty-transparent"});
    // What reached the bus since the last look (the simulator keeps its log open).
    std::size_t seen = 0;
    const auto newlySent = [&] {
        std::vector<std::string> all;
        std::ifstream log(dir / "sim.log");
        for (std::string line; std::getline(log, line);)
            if (line.find("from-pc") != std::string::npos) all.push_back(line.substr(line.find("from-pc")));
        std::vector<std::string> fresh(all.begin() + static_cast<std::ptrdiff_t>(std::min(seen, all.size())), all.end());
        seen = all.size();
        return fresh;
    };
    // Tabs, line ends, commas and semicolons separate as blanks do.
    for (const std::string frame : {"10\t40 01 41 16", "10,40;01\n41 16", " 10  40\r\n01 41 16 "}) {
        SCOPED_TRACE(frame);
        const ToolRun sent = Bus({"send", "--link", "serial:" + port(), frame});
        EXPECT_EQ(sent.status, 0) << sent.err;
        EXPECT_EQ(sent.out, "E5\n");
        EXPECT_EQ(newlySent(), std::vector<std::string>{"from-pc serial 10 40 01 41 16"});
    }
    // A token that is not a byte refuses the whole frame: nothing goes out.
    for (const std::string frame : {"10 40 01 41 16 zz", "10 040 01 41 16", "0x10 40 01 41 16"}) {
        SCOPED_TRACE(frame);
        const ToolRun refused = Bus({"send", "--link", "serial:" + port(), frame});
        EXPECT_EQ(refused.status, 2);
        EXPECT_NE(refused.err.find("is not a byte"), std::string::npos) << refused.err;
    }
    EXPECT_TRUE(newlySent().empty());
}

TEST_F(BusTool, ListenToAPeerThatFloodsEndsWithTheLinkFaulty) {
    // A gateway that sends 68h for ever (on its own thread, until the client goes or 60 s).
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    socklen_t length = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length);
    std::thread flood([listener] {
        pollfd p{listener, POLLIN, 0};
        if (::poll(&p, 1, 30000) <= 0) return;
        const int client = ::accept(listener, nullptr, nullptr);
        if (client < 0) return;
        const std::vector<std::uint8_t> bytes(4096, 0x68);
        const auto end = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < end) {
            pollfd out{client, POLLOUT, 0};
            if (::poll(&out, 1, 100) <= 0) continue;
            if (::send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno != EAGAIN &&
                errno != EINTR)
                break;
        }
        ::close(client);
    });
    const std::string link = "tcp:127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    const ToolRun run = Bus({"listen", "--link", link, "--seconds", "20", "--json"});
    flood.join();
    ::close(listener);
    // The link is closed as faulty (no abort for want of memory).
    EXPECT_EQ(run.status, 3) << run.err;
    EXPECT_NE(run.err.find("more than 64 KiB arrived unread: the link is faulty and was closed"), std::string::npos)
        << run.err;
}

}  // namespace
