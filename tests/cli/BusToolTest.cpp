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
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "MiniJson.h"
#include "Ser2Net.h"
#include "ToolChild.h"

namespace {

namespace fs = std::filesystem;
using mstest::Child;
using mstest::JsonLines;
using mstest::ToolRun;
using namespace std::chrono_literals;

const std::string kBin = METERSCOPE_BIN_DIR;
const std::string kDemoBus = METERSCOPE_SOURCE_DIR "/sim/demo/demo-bus.txt";

ToolRun Bus(std::vector<std::string> args, const std::vector<std::string>& env = {}) {
    args.insert(args.begin(), kBin + "/meterscope-bus");
    return Child(args, env).wait();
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
                "--window", "long", "--project", project.string()});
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

// scan --project never writes over project files: a folder holding one is refused before
// the link is opened, as is a folder that cannot be made; a save that fails has its own
// exit status.
TEST_F(BusTool, ScanProjectNeverOverwritesAndSaysWhenItCannotSave) {
    const fs::path existing = dir / "Existing";
    fs::create_directories(existing);
    std::ofstream(existing / "Memo_Trace.rtf") << "{\\rtf1 the user's trace";
    fs::create_directories(dir / "OnlyTable");
    std::ofstream(dir / "OnlyTable" / "listabaudpar.xml") << "<LISTABAUDPAR/>";
    std::ofstream(dir / "file") << "a file, not a folder";
    const struct {
        fs::path project;
        std::string says;
    } refused[] = {
        {existing, "already holds a project (Memo_Trace.rtf)"},
        {dir / "OnlyTable", "already holds a project (listabaudpar.xml)"},
        {dir / "file" / "Sub", "cannot make the project folder"},
        {dir / "file", "is not a folder"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.project.string());
        // No such device: a usage error proves that nothing was opened or sent.
        const ToolRun run = Bus({"scan", "primary", "--link", "serial:" + (dir / "nodevice").string(),
                                 "--project", c.project.string()});
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
    std::ifstream kept(existing / "Memo_Trace.rtf");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "{\\rtf1 the user's trace");

    // A save that fails (here the file-size limit the scan inherits): exit status 4.
    startSim({});
    const fs::path project = dir / "Full";
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit tiny = old;
    tiny.rlim_cur = 16;
    ::setrlimit(RLIMIT_FSIZE, &tiny);
    Child scan({kBin + "/meterscope-bus", "scan", "primary", "--link", "qd4091-serial:" + port(), "--rates",
                "2400E", "--window", "standard", "--project", project.string()});
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, oldHandler);
    std::this_thread::sleep_for(2s);
    scan.signal(SIGINT);
    const ToolRun run = scan.wait(20s);
    EXPECT_EQ(run.status, 4) << run.err;
    EXPECT_NE(run.err.find("the project was not saved"), std::string::npos) << run.err;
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
        // Found before the link is opened (serial:/dev/null would fail with status 3).
        {{"scan", "tertiary", "--link", "serial:/dev/null"}, 2, "meterscope-bus: scan primary or scan secondary, not 'tertiary'"},
        {{"send", "--link", "serial:/dev/null", " "}, 2, "meterscope-bus: send needs the frame"},
        {{"read", "--link", "tcp:127.0.0.1:80:90", "--address", "1"}, 2, "meterscope-bus: --link tcp:127.0.0.1:80:90 has more than one ':'"},
        {{"send", "--link", "serial:/dev/null", "--address", "1", "10 40 01 41 16"}, 2, "meterscope-bus: send does not use --address"},
        {{"scan", "primary", "--link", "serial:/dev/null", "--snd-nke"}, 2, "meterscope-bus: scan does not use --snd-nke"},
        {{"read", "--link", "serial:/dev/null", "--address", "1", "--address", "2"}, 2, "meterscope-bus: --address is given twice"},
        {{"read", "--link", "serial:/dev/null", "--json", "--address", "1", "--json"}, 2, "meterscope-bus: --json is given twice"},
        {{"scan", "primary", "--link", "tcp:127.0.0.1:10001"}, 2, "meterscope-bus: a raw TCP gateway runs the bus at the rate set on the gateway: give that rate with --rates"},
        {{"read", "--link", "serial:/dev/null", "--id", "12000071047714G7"}, 2, "meterscope-bus: the identification number \"12000071047714G7\" is not valid"},
        {{"set-id", "--link", "serial:/dev/null", "--address", "5", "--new", "12AB"}, 2, "meterscope-bus: the identification number \"12AB\" is not valid"},
        {{"set-baud", "--link", "serial:/dev/null", "--id", "12000071", "--new", "2400"}, 2, "meterscope-bus: the meter is at 2400 bps already"},
        {{"set-baud", "--link", "serial:/dev/null", "--id", "12000071", "--new", "1000"}, 2, "meterscope-bus: --new needs a baud rate"},
        {{"reset", "--link", "serial:/dev/null"}, 2, "meterscope-bus: reset needs --address N or --all"},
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
    for (const char* command : {"scan", "read", "send", "listen", "set-address", "set-id", "set-baud", "reset"}) {
        const ToolRun help = Bus({command, "--help"});
        EXPECT_EQ(help.status, 0) << command;
        EXPECT_NE(help.out.find(std::string("Usage: meterscope-bus ") + command), std::string::npos) << command;
    }
}

// Records of an answer: their count in a JSON line of read.
std::size_t RecordCount(const ToolRun& run) {
    const auto lines = JsonLines(run.out);
    return lines.size() == 1 ? lines[0]["records"].arr.size() : 0;
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST_F(BusTool, SndNkeMakesAReadStartAtTheFirstTelegram) {
    startSim({});
    const std::string link = "qd4091-serial:" + port();
    // The Sontex meter at address 30 (08420624) answers with two telegrams: a request
    // with the other frame count bit moves it on to its second (two records).
    const std::string advance = "10 7B 1E 99 16";
    struct Step {
        std::vector<std::string> args;
        bool first;  // the first telegram (more than two records) expected
    };
    const Step steps[] = {
        {{"send", advance}, false},
        {{"read", "--address", "30", "--json"}, false},
        {{"read", "--address", "30", "--snd-nke", "--json"}, true},
        {{"send", advance}, false},
        {{"read", "--id", "08420624", "--json"}, false},
        {{"read", "--id", "08420624", "--snd-nke", "--json"}, true},
    };
    for (const auto& step : steps) {
        std::vector<std::string> args = step.args;
        args.insert(args.begin() + 1, {"--link", link});
        const ToolRun run = Bus(args);
        SCOPED_TRACE(args.back());
        ASSERT_EQ(run.status, 0) << run.err;
        if (args[0] != "read") continue;
        if (step.first)
            EXPECT_GT(RecordCount(run), 2u) << run.out;
        else
            EXPECT_EQ(RecordCount(run), 2u) << run.out;
    }
    const std::string log = ReadFile(dir / "sim.log");
    EXPECT_NE(log.find("from-pc serial 10 40 1E 5E 16"), std::string::npos);  // to address 30
    EXPECT_NE(log.find("from-pc serial 10 40 FD 3D 16"), std::string::npos);  // to the selected meter
}

TEST_F(BusTool, TraceRetriesAndTheFullSecondaryAddress) {
    startSim({});
    const std::string link = "qd4091-serial:" + port();
    // Every frame of a read and of a send on standard error.
    const ToolRun read = Bus({"read", "--link", link, "--address", "1", "--trace"});
    ASSERT_EQ(read.status, 0) << read.err;
    EXPECT_NE(read.err.find("Tx: 10 5B 01 5C 16\n"), std::string::npos) << read.err;
    EXPECT_NE(read.err.find("Rx: 68 56 56 68 08 01 72 71 00 00 12"), std::string::npos) << read.err;
    const ToolRun sent = Bus({"send", "--link", link, "--trace", "10 40 01 41 16"});
    ASSERT_EQ(sent.status, 0) << sent.err;
    EXPECT_NE(sent.err.find("Tx: 10 40 01 41 16\nRx: E5\n"), std::string::npos) << sent.err;

    // A read nobody answers is tried once and then twice more.
    const ToolRun retried = Bus({"read", "--link", link, "--address", "99", "--retries", "2", "--trace"});
    EXPECT_EQ(retried.status, 1);
    std::size_t requests = 0;
    for (std::size_t at = 0; (at = retried.err.find("Tx: 10 5B 63 BE 16", at)) != std::string::npos; ++at) ++requests;
    EXPECT_EQ(requests, 3u) << retried.err;

    // Number, manufacturer (ACW = 0477), version, medium; F leaves a digit open.
    struct Case {
        std::string id;
        int status;
    };
    const Case cases[] = {{"1200007104771407", 0}, {"12000071FFFFFF07", 0}, {"1200007104771408", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const ToolRun run = Bus({"read", "--link", link, "--id", c.id, "--json"});
        EXPECT_EQ(run.status, c.status) << run.err;
        if (c.status == 0) ExpectDemoWaterMeter(run);
    }
}

TEST_F(BusTool, RecordsShowFunctionStorageTariffAndSubunitNumberedFromOne) {
    startSim({});
    const std::string link = "qd4091-serial:" + port();
    const ToolRun text = Bus({"read", "--link", link, "--address", "1"});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("\n    5  Volume m3: 123.49 m³  (instantaneous, storage 0, tariff 0, subunit 0)\n"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("\n    7  Volume m3: 0.00 m³  (instantaneous, storage 1, tariff 0, subunit 0)\n"),
              std::string::npos)
        << text.out;
    const ToolRun json = Bus({"read", "--link", link, "--address", "1", "--json"});
    ExpectDemoWaterMeter(json);
    const auto records = JsonLines(json.out)[0]["records"].arr;
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i]["index"].num, static_cast<double>(i + 1));
        EXPECT_EQ(records[i]["function"].str, "instantaneous");
    }
    EXPECT_EQ(records[6]["storage_number"].num, 1);  // the fields of before stay beside
}

// Two meters at address 5, one at 7, one at 8 whose data answers have a wrong check sum.
void WriteCollisionBus(const fs::path& path, const std::string& baud) {
    std::ofstream(path) << "[slave]\nprimary = 5\nid = 11111111\nbaud = " << baud
                        << "\nparity = even\ntelegram = 04 06 39 30 00 00\n"
                           "[slave]\nprimary = 5\nid = 22222222\nbaud = " << baud
                        << "\nparity = even\ntelegram = 04 13 10 00 00 00\n"
                           "[slave]\nprimary = 7\nid = 33333333\nbaud = " << baud
                        << "\nparity = even\ntelegram = 04 06 01 00 00 00\n"
                           "[slave]\nprimary = 8\nid = 44444444\nbaud = " << baud
                        << "\nparity = even\nfault = badchecksum\ntelegram = 04 06 02 00 00 00\n";
}

TEST_F(BusTool, WarningsATechnicianNeeds) {
    const fs::path bus = dir / "collide.txt";
    WriteCollisionBus(bus, "38400");
    // A level converter: the bus runs at the rate set on the port itself.
    startSim({"--pty-transparent"}, bus.string());
    const std::string link = "serial:" + port();

    const ToolRun scan = Bus({"scan", "primary", "--link", link, "--rates", "38400E", "--json", "--quiet"});
    ASSERT_EQ(scan.status, 0) << scan.err;
    EXPECT_NE(scan.err.find("meterscope-bus: collision or garbled answer at primary address 5 (38400 bps EVEN): "),
              std::string::npos)
        << scan.err;
    EXPECT_NE(scan.err.find("meterscope-bus: collision or garbled answer at primary address 8 (38400 bps EVEN): "
                            "check sum wrong"),
              std::string::npos)
        << scan.err;

    // A frame nobody answers, an answer that fails a check. The long window from here on:
    // at 38400 bps the standard one leaves a loaded machine little room.
    const ToolRun none = Bus({"send", "--link", link, "--rate", "38400E", "10 40 63 A3 16"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, "meterscope-bus: no answer to 10 40 63 A3 16\n");
    const ToolRun bad = Bus({"send", "--link", link, "--rate", "38400E", "--window", "long", "10 7B 08 83 16"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.out.rfind("68 ", 0), 0u) << bad.out;
    EXPECT_EQ(bad.err, "meterscope-bus: the answer fails a check: check sum wrong\n");

    // An address another meter answers at is not given without --force; nothing is sent.
    struct Case {
        std::string address, why;
    };
    const Case cases[] = {{"7", "primary address 7 is used already by the meter 33333333"},
                          {"5", "primary address 5 is used already: the answer there is garbled"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        const ToolRun refused =
            Bus({"set-address", "--link", link, "--rate", "38400E", "--window", "long", "--id", "44444444", "--new", c.address});
        EXPECT_EQ(refused.status, 5);
        EXPECT_EQ(refused.out, "");
        EXPECT_EQ(refused.err.rfind("meterscope-bus: " + c.why, 0), 0u) << refused.err;
        EXPECT_NE(refused.err.find("add --force"), std::string::npos);
    }
    EXPECT_EQ(ReadFile(dir / "sim.log").find("51 01 7A"), std::string::npos);  // no new address sent
    const ToolRun forced =
        Bus({"set-address", "--link", link, "--rate", "38400E", "--window", "long", "--id", "44444444", "--new", "7", "--force"});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(forced.out, "changed: 44444444 -> primary address 7\n");
}

TEST_F(BusTool, CommissioningCommandsWithTheWindowsSafety) {
    startSim({});
    const std::string link = "qd4091-serial:" + port();
    struct Step {
        std::vector<std::string> args;
        int status;
        std::string out;
    };
    const Step steps[] = {
        // The two demo meters at address 5 would both take a number or a reset.
        {{"set-id", "--address", "5", "--new", "55555555"}, 5, ""},
        {{"reset", "--address", "5"}, 5, ""},
        // Sent with --force; whether the two acknowledges collide is the bus's matter.
        {{"reset", "--address", "5", "--force"}, -1, ""},
        {{"reset", "--address", "1"}, 0, "reset: primary address 1, acknowledged\n"},
        {{"set-id", "--address", "1", "--new", "12000099"}, 0, "changed: primary address 1 -> id 12000099\n"},
        {{"set-baud", "--id", "12000099", "--new", "9600"}, 0, "changed: 12000099 -> 9600 bps\n"},
        {{"read", "--address", "1", "--rate", "9600E"}, 0, ""},
        {{"set-baud", "--id", "12000099", "--new", "9600"}, 1, "not changed: 12000099 -> 9600 bps\n"},
    };
    for (const auto& step : steps) {
        std::vector<std::string> args = step.args;
        args.insert(args.begin() + 1, {"--link", link});
        SCOPED_TRACE(args[0] + " " + args[3] + " " + args[4]);
        const ToolRun run = Bus(args);
        if (step.status < 0) {
            EXPECT_TRUE(run.status == 0 || run.status == 1) << run.err;
            continue;
        }
        EXPECT_EQ(run.status, step.status) << run.err;
        if (args[0] == "read") {
            EXPECT_NE(run.out.find("id 12000099"), std::string::npos) << run.out;
        } else {
            EXPECT_EQ(run.out, step.out);
        }
        if (step.status == 5) {
            EXPECT_NE(run.err.find("add --force"), std::string::npos) << run.err;
        }
    }
    // Refused means nothing reached the meters: one application reset to address 5.
    const std::string log = ReadFile(dir / "sim.log");
    const std::string reset5 = "from-pc serial 68 03 03 68 73 05 50 C8 16";
    EXPECT_EQ(log.find(reset5), log.rfind(reset5));
    EXPECT_EQ(log.find("51 07 79 55 55 55 55"), std::string::npos);
}

TEST_F(BusTool, ListenCutsFramesByTheirShapeAndPrintsMetersAsHeard) {
    // The meter answers 11 bit times + 2 ms after a request: at 2400 bps no gap tells the
    // request from the answer.
    const fs::path bus = dir / "listen-fast.txt";
    std::ofstream(bus) << "[slave]\nprimary = 3\nid = 12345678\nbaud = 2400\nparity = even\n"
                          "reaction = 11 bits + 2 ms\ntelegram = 04 06 39 30 00 00\n";
    startSim({"--listen", "150"}, bus.string());
    Child listen({kBin + "/meterscope-bus", "listen", "--link", "qd4091-serial:" + port(), "--gap", "15", "--json"});
    std::this_thread::sleep_for(4s);
    // Killed as a crash or a power cut would: what was heard is out already.
    listen.signal(SIGKILL);
    const ToolRun heard = listen.wait(10s);
    std::set<std::string> directions, slaves;
    bool dataAnswer = false;
    bool first = true;
    for (const auto& line : JsonLines(heard.out)) {
        if (line.has("slave")) slaves.insert(line["slave"]["Secondary_Addresss"].str);
        if (!line.has("frame") || std::exchange(first, false)) continue;
        const std::string bytes = line["frame"]["bytes"].str;
        const std::string direction = line["frame"]["direction"].str;
        directions.insert(direction);
        SCOPED_TRACE(bytes);
        // Each line one frame: a lone E5, a short frame of five bytes, a long frame.
        if (bytes.rfind("10 ", 0) == 0) {
            EXPECT_EQ(bytes.size(), 14u);
        }
        if (bytes.rfind("E5", 0) == 0) {
            EXPECT_EQ(bytes, "E5");
        }
        if (bytes.rfind("68 ", 0) == 0 && direction == "slave") dataAnswer = true;
    }
    EXPECT_EQ(directions, (std::set<std::string>{"master", "slave"})) << heard.out;
    EXPECT_TRUE(dataAnswer) << heard.out;
    EXPECT_EQ(slaves, std::set<std::string>{"12345678"}) << heard.out;
}

TEST_F(BusTool, DefaultsAndResultsAScriptCanTrust) {
    // The answer window of the command line is the standard one unless asked otherwise.
    const fs::path one = dir / "one.txt";
    std::ofstream(one) << "[slave]\nprimary = 200\nid = 12345678\nbaud = 2400\nparity = even\n"
                          "telegram = 04 06 39 30 00 00\n";
    const std::uint16_t tcp = mstest::Ser2Net::FreePort();
    startSim({"--tcp", "127.0.0.1:" + std::to_string(tcp)}, one.string());
    const fs::path project = dir / "Defaults";
    const ToolRun scan = Bus({"scan", "secondary", "--link", "qd4091-serial:" + port(), "--rates", "2400E", "--quiet",
                              "--project", project.string()});
    ASSERT_EQ(scan.status, 0) << scan.err;
    const ToolRun show = Child({kBin + "/meterscope-project", "show", project.string()}).wait();
    ASSERT_EQ(show.status, 0) << show.err;
    EXPECT_EQ(ms::test::ParseJson(show.out)["project"]["AnswerWindow"].str, "Standard");

    // Standard output that cannot be written has its own status.
    const ToolRun full = Child({kBin + "/meterscope-bus", "read", "--link", "qd4091-serial:" + port(), "--address",
                                "200", "--json"},
                               {}, "/dev/full")
                             .wait();
    EXPECT_EQ(full.status, 6);
    EXPECT_EQ(full.err, "meterscope-bus: standard output cannot be written\n");

    // The link lost during a scan is the last word, not "no results" before it.
    Child lost({kBin + "/meterscope-bus", "scan", "primary", "--link", "tcp:127.0.0.1:" + std::to_string(tcp),
                "--rates", "2400E", "--quiet"});
    std::this_thread::sleep_for(3s);
    sim.reset();
    const ToolRun run = lost.wait(60s);
    EXPECT_EQ(run.status, 3) << run.err;
    EXPECT_EQ(run.err.find("no results"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.rfind("meterscope-bus: connection lost", 0), 0u) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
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

// Encrypted meters: one plain, one in security mode 5 and one in mode 7, each of the two
// under its own key, with the records of the plain one.
constexpr const char* kKey5 = "2B7E151628AED2A6ABF7158809CF4F3C";
constexpr const char* kKey7 = "F00DCAFE0123456789ABCDEFFEEDBEEF";
constexpr const char* kWrongKey = "000102030405060708090A0B0C0D0E0F";

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// No key, nor its first half, in any spelling.
void ExpectNoKeyIn(const std::string& text) {
    for (const std::string key : {kKey5, kKey7, kWrongKey}) {
        EXPECT_EQ(Lower(text).find(Lower(key.substr(0, 16))), std::string::npos) << text;
        EXPECT_EQ(Lower(text).find(Lower(key.substr(16))), std::string::npos) << text;
    }
}

class EncryptedBusTool : public BusTool {
  protected:
    // The meters at 2400 bps EVEN; with `listen` the simulator's other master polls them.
    void startEncryptedSim(bool listen = false) {
        const std::string records = "04 13 10 27 00 00 02 5A 2C 01";
        std::string text;
        const char* ids[] = {"11110001", "11110002", "11110003"};
        const char* extra[] = {"", "security = 5\nkey = ", "security = 7\nkey = "};
        const char* keys[] = {"", kKey5, kKey7};
        for (int i = 0; i < 3; ++i)
            text += "[slave]\nprimary = " + std::to_string(i + 1) + "\nid = " + ids[i] +
                    "\nbaud = 2400\nparity = even\nreaction = 11 bits + 40 ms\ntelegram = " + records + "\n" +
                    extra[i] + keys[i] + (i ? "\n" : "");
        const fs::path bus = dir / "encrypted-bus.txt";
        std::ofstream(bus) << text;
        startSim(listen ? std::vector<std::string>{"--listen", "150"} : std::vector<std::string>{}, bus.string());
        keysFile = dir / "keys.txt";
        std::ofstream(keysFile) << "# the cellar's meters\n11110002 " << kKey5 << "\n\n"
                                << "# mode 7, the counter by the door\n11110003 " << Lower(kKey7) << "  # kept here\n";
        fs::permissions(keysFile, fs::perms::owner_read | fs::perms::owner_write);
    }
    std::string link() const { return "qd4091-serial:" + port(); }
    fs::path keysFile;
};

// The records of a JSON meter line, the time stamps left out.
std::vector<double> Values(const ms::test::Json& line) {
    std::vector<double> values;
    for (const auto& r : line["records"].arr) values.push_back(r["value"].num);
    return values;
}

TEST_F(EncryptedBusTool, ReadShowsTheRecordsOnlyWithTheRightKey) {
    startEncryptedSim();
    // A project folder as the window saves it, with the mode 7 meter's key.
    const fs::path project = dir / "Cellar";
    fs::create_directories(project);
    std::ofstream(project / "ProjMeterscope.xml") << "<PROJECT/>\n";
    std::ofstream(project / "MeterKeys.txt") << "11110003 " << kKey7 << "\n";
    fs::permissions(project / "MeterKeys.txt", fs::perms::owner_read | fs::perms::owner_write);

    const ToolRun plain = Bus({"read", "--link", link(), "--address", "1", "--json"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    const std::vector<double> records = Values(JsonLines(plain.out).at(0));
    ASSERT_EQ(records, (std::vector<double>{10.0, 30.0})) << plain.out;

    const std::string noKey = "encrypted, no key for this meter";
    const std::string keys = keysFile.string();
    struct Case {
        std::string address;
        std::vector<std::string> keyArgs;
        std::string security;  // empty: decrypted
    };
    const Case cases[] = {
        {"2", {"--keys", keys}, ""},
        {"3", {"--keys", keys}, ""},
        {"2", {"--key", kKey5}, ""},
        {"3", {"--project", project.string()}, ""},
        // The keys file's entry wins over --key for its meter.
        {"3", {"--key", kWrongKey, "--keys", keys}, ""},
        {"2", {}, noKey},
        {"3", {}, noKey},
        {"2", {"--project", project.string()}, noKey},
        {"2", {"--key", kWrongKey}, "the key does not decrypt this telegram (2F 2F check failed)"},
        {"3", {"--key", kWrongKey}, "MAC check failed"},
        {"3", {"--key", kKey5}, "MAC check failed"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"read", "--link", link(), "--address", c.address, "--trace"};
        args.insert(args.end(), c.keyArgs.begin(), c.keyArgs.end());
        std::string shown;
        for (const auto& a : args) shown += a + " ";
        SCOPED_TRACE(shown);
        for (const bool json : {true, false}) {
            std::vector<std::string> run = args;
            if (json) run.push_back("--json");
            const ToolRun r = Bus(run);
            ExpectNoKeyIn(r.out + r.err);
            const std::string mode = c.address == "2" ? "5" : "7";
            if (c.security.empty()) {
                EXPECT_EQ(r.status, 0) << r.err;
                if (json) {
                    const auto lines = JsonLines(r.out);
                    ASSERT_EQ(lines.size(), 1u) << r.out;
                    EXPECT_EQ(lines[0]["security"]["text"].str, "decrypted (security mode " + mode + ")");
                    EXPECT_EQ(lines[0]["security"]["decrypted"].num, 1);
                    EXPECT_EQ(Values(lines[0]), records);
                } else {
                    EXPECT_NE(r.out.find("2 records\n  security: decrypted (security mode " + mode + ")\n    1  "),
                              std::string::npos)
                        << r.out;
                }
                continue;
            }
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_NE(r.err.find("meterscope-bus: the records of the meter at primary address " + c.address +
                                 " are not shown: " + c.security + "\n"),
                      std::string::npos)
                << r.err;
            // The trace says it too, in the window's words.
            EXPECT_NE(r.err.find("Error: slave 1111000" + c.address + ": " + c.security), std::string::npos)
                << r.err;
            if (json) {
                const auto lines = JsonLines(r.out);
                ASSERT_EQ(lines.size(), 1u) << r.out;
                EXPECT_EQ(lines[0]["slave"]["Secondary_Addresss"].str, "1111000" + c.address);
                EXPECT_EQ(lines[0]["security"]["text"].str, c.security);
                EXPECT_EQ(lines[0]["security"]["decrypted"].num, 0);
                EXPECT_TRUE(lines[0]["records"].arr.empty()) << r.out;
            } else {
                EXPECT_NE(r.out.find("  0 records\n  security: " + c.security + "\n"), std::string::npos) << r.out;
                EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << r.out;
            }
        }
    }
}

TEST_F(EncryptedBusTool, ScanShowsEachMetersRecordsWithItsKey) {
    startEncryptedSim();
    for (const bool withKeys : {true, false}) {
        SCOPED_TRACE(withKeys ? "--keys" : "no keys");
        std::vector<std::string> args = {"scan", "secondary", "--link", link(), "--rates", "2400E", "--json",
                                         "--trace", "--project", (dir / (withKeys ? "with" : "without")).string()};
        if (withKeys) args.insert(args.end(), {"--keys", keysFile.string()});
        const ToolRun r = Bus(args);
        ASSERT_EQ(r.status, 0) << r.err;
        ExpectNoKeyIn(r.out + r.err);
        std::map<std::string, ms::test::Json> found;
        for (const auto& line : JsonLines(r.out)) found[line["slave"]["Secondary_Addresss"].str] = line;
        ASSERT_EQ(found.size(), 3u) << r.out;
        EXPECT_FALSE(found["11110001"].has("security"));
        const std::vector<double> records = Values(found["11110001"]);
        ASSERT_EQ(records.size(), 2u);
        for (const char* id : {"11110002", "11110003"}) {
            SCOPED_TRACE(id);
            EXPECT_EQ(found[id]["security"]["decrypted"].num, withKeys ? 1 : 0);
            if (withKeys)
                EXPECT_EQ(Values(found[id]), records);
            else {
                EXPECT_EQ(found[id]["security"]["text"].str, "encrypted, no key for this meter");
                EXPECT_TRUE(found[id]["records"].arr.empty());
            }
        }
        // The keys stay out of the project the scan saves.
        for (const auto& entry : fs::directory_iterator(dir / (withKeys ? "with" : "without"))) {
            SCOPED_TRACE(entry.path().filename().string());
            EXPECT_NE(entry.path().filename(), "MeterKeys.txt");
            ExpectNoKeyIn(ReadFile(entry.path()));
        }
    }
}

TEST_F(EncryptedBusTool, ListenDecryptsWhatItHearsAndWipesTheKeyFromItsArguments) {
    startEncryptedSim(true);
    struct Case {
        std::vector<std::string> keyArgs;
        std::set<std::string> decrypted;  // the encrypted meters heard with their records
    };
    const Case cases[] = {
        {{"--keys", keysFile.string()}, {"11110002", "11110003"}},
        {{"--key", kKey5}, {"11110002"}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keyArgs.empty() ? "no key" : c.keyArgs[0]);
        std::vector<std::string> args = {kBin + "/meterscope-bus", "listen", "--link", link(), "--seconds", "4",
                                         "--gap", "15", "--json", "--trace"};
        args.insert(args.end(), c.keyArgs.begin(), c.keyArgs.end());
        Child listen(args);
        // Once listening, the key is gone from what other users see in the process list.
        std::this_thread::sleep_for(1s);
        std::ifstream cmdline("/proc/" + std::to_string(listen.pid()) + "/cmdline");
        std::string seen((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
        EXPECT_NE(seen.find("listen"), std::string::npos);
        ExpectNoKeyIn(seen);
        const ToolRun heard = listen.wait(20s);
        ASSERT_EQ(heard.status, 0) << heard.err;
        ExpectNoKeyIn(heard.out + heard.err);
        std::map<std::string, std::set<std::string>> security;  // by meter, every text heard
        std::set<std::string> withRecords;
        for (const auto& line : JsonLines(heard.out)) {
            if (!line.has("slave")) continue;
            const std::string id = line["slave"]["Secondary_Addresss"].str;
            security[id].insert(line.has("security") ? line["security"]["text"].str : "");
            if (!line["records"].arr.empty()) withRecords.insert(id);
        }
        ASSERT_EQ(security.size(), 3u) << heard.out;
        EXPECT_EQ(security["11110001"], std::set<std::string>{""});
        for (const char* id : {"11110002", "11110003"}) {
            SCOPED_TRACE(id);
            const bool key = c.decrypted.count(id) > 0;
            const std::string mode = id == std::string("11110002") ? "5" : "7";
            EXPECT_EQ(security[id], std::set<std::string>{key ? "decrypted (security mode " + mode + ")"
                                                           : id == std::string("11110003") && !c.keyArgs.empty()
                                                                 ? "MAC check failed"
                                                                 : "encrypted, no key for this meter"});
            EXPECT_EQ(withRecords.count(id) > 0, key);
        }
    }
}

TEST_F(BusTool, BadKeysAreUsageErrorsThatNeverQuoteTheKey) {
    const std::string shortKey = std::string(kKey5).substr(0, 31);
    const fs::path badLine = dir / "bad-line.txt";
    std::ofstream(badLine) << "# keys\n11110002 " << kKey5 << "\n11110003 " << shortKey << "\n";
    const fs::path twice = dir / "twice.txt";
    std::ofstream(twice) << "11110002 " << kKey5 << "\n11110002 " << kKey7 << "\n";
    const fs::path notAProject = dir / "empty";
    fs::create_directories(notAProject);
    const fs::path project = dir / "Broken";
    fs::create_directories(project);
    std::ofstream(project / "ProjMeterscope.xml") << "<PROJECT/>\n";
    std::ofstream(project / "MeterKeys.txt") << "11110003 " << kKey7 << " extra\n";
    const std::string none = "serial:/dev/null";  // never opened: status 3 if it were
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{"read", "--link", none, "--address", "2", "--key", shortKey}, "--key: the key must be 32 hexadecimal digits"},
        {{"listen", "--link", none, "--key", std::string(kKey5) + "0"}, "--key: the key must be 32 hexadecimal digits"},
        {{"read", "--link", none, "--address", "2", "--key"}, "--key needs a value"},
        {{"read", "--link", none, "--address", "2", "--keys", badLine.string()}, badLine.string() + ": line 3: "},
        {{"scan", "primary", "--link", none, "--keys", twice.string()}, twice.string() + ": line 2: "},
        {{"read", "--link", none, "--address", "2", "--keys", (dir / "missing.txt").string()},
         "cannot read " + (dir / "missing.txt").string()},
        {{"read", "--link", none, "--address", "2", "--keys", kKey5}, "--keys takes a keys file, not a key"},
        {{"read", "--link", none, "--address", "2", "--project", notAProject.string()},
         "the folder " + notAProject.string() + " holds no project (ProjMeterscope.xml)"},
        {{"listen", "--link", none, "--project", project.string()}, (project / "MeterKeys.txt").string() + ": line 1: "},
        {{"send", "--link", none, "--key", kKey5, "10 40 01 41 16"}, "send does not use --key"},
        {{"set-id", "--link", none, "--address", "1", "--new", "1", "--keys", twice.string()}, "set-id does not use --keys"},
        {{"read", "--link", none, "--address", "2", "--key", kKey5, "--key", kKey7}, "--key is given twice"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.err);
        const ToolRun run = Bus(c.args);
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_EQ(run.err.rfind("meterscope-bus: " + c.err, 0), 0u) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(run.out, "");
        ExpectNoKeyIn(run.err);
        EXPECT_EQ(run.err.find(shortKey.substr(0, 12)), std::string::npos) << run.err;
    }
    // A keys file others can read is used, with a warning.
    std::ofstream(dir / "open.txt") << "11110002 " << kKey5 << "\n";
    fs::permissions(dir / "open.txt", fs::perms::others_read, fs::perm_options::add);
    const ToolRun open = Bus({"read", "--link", none, "--address", "2", "--keys", (dir / "open.txt").string()});
    EXPECT_EQ(open.status, 3) << open.err;
    EXPECT_EQ(open.err.rfind("meterscope-bus: warning: " + (dir / "open.txt").string() +
                                 " can be read by other users; make it owner-only (chmod 600)\n",
                             0),
              0u)
        << open.err;
}

}  // namespace
