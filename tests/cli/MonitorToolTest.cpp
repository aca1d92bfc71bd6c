// meterscope-bus monitor as a service runs it: against the simulator program on a
// pseudo-terminal and behind ser2net, publishing to Debian's mosquitto, stopped by SIGTERM.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AppState.h"
#include "Mosquitto.h"
#include "Ser2Net.h"
#include "ToolChild.h"
#include "link/LinkAddress.h"
#include "netops/MonitorSetup.h"
#include "project/ProjectFolder.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using mstest::Child;
using mstest::JsonLines;
using mstest::ToolRun;
using ms::test::Json;

const std::string kBin = METERSCOPE_BIN_DIR;
const std::string kDemoBus = METERSCOPE_SOURCE_DIR "/sim/demo/demo-bus.txt";

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::unique_ptr<Child> Monitor(std::vector<std::string> args, const std::vector<std::string>& env = {}) {
    args.insert(args.begin(), {kBin + "/meterscope-bus", "monitor"});
    return std::make_unique<Child>(args, env);
}

// JSON lines so far of one meter: readings (with records) or failures.
std::vector<Json> LinesOf(const std::string& out, const std::string& meter, bool readings) {
    std::vector<Json> found;
    // Only whole lines: the last may still be under way.
    for (const Json& j : JsonLines(out.substr(0, out.rfind('\n') + 1)))
        if (j["meter"].str == meter && j.has("records") == readings) found.push_back(j);
    return found;
}

class MonitorTool : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::temp_directory_path() / (std::string("ms_monitor_") + info->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        sims.clear();
        fs::remove_all(dir);
    }
    // A simulator with its pseudo-terminal at dir/NAME; the QD4091's serial side unless
    // `extra` says otherwise.
    std::string startSim(const std::string& name, std::vector<std::string> extra = {},
                         const std::string& busFile = kDemoBus) {
        const std::string pty = (dir / name).string();
        std::vector<std::string> args = {kBin + "/meterscope-sim", "--bus", busFile, "--pty-link", pty,
                                         "--log", (dir / (name + ".log")).string()};
        args.insert(args.end(), extra.begin(), extra.end());
        sims.push_back(std::make_unique<Child>(args));
        for (int i = 0; i < 500 && !fs::exists(pty); ++i) std::this_thread::sleep_for(10ms);
        EXPECT_TRUE(fs::exists(pty));
        return pty;
    }

    fs::path dir;
    std::vector<std::unique_ptr<Child>> sims;
};

// The watch list saved with a project, read over the project's link: readings of two
// meters round after round, a failure line for the meter that never answers, and SIGTERM
// ends the run with status 0 and the log ending on a whole line.
TEST_F(MonitorTool, ProjectWatchListToJsonAndCsvUntilSigterm) {
    const std::string pty = startSim("bus");
    const fs::path project = dir / "site";
    fs::create_directories(project);
    ms::AppState state;
    ms::StoreAddress({ms::LinkKind::Com, pty, {}, 0}, state.link);
    state.linkChoice = ms::LinkKind::Com;
    state.options.timing.window = ms::AnswerWindow::Standard;
    ASSERT_EQ(ms::SaveProjectFolder(state, project, {}), "");
    ms::MonitorSetup setup;
    setup.intervalMs = 1000;
    setup.logPath = "readings.csv";  // beside the project's files
    ms::MonitorTarget byAddress, byId, nobody;
    byAddress.primary = 1;
    byId.bySecondary = true;
    byId.secondary = "26718590";
    nobody.primary = 99;
    setup.meters = {{byAddress, {}}, {byId, {}}, {nobody, {}}};
    ASSERT_EQ(ms::SaveMonitorSetup(project, setup), "");

    auto run = Monitor({"--project", project.string(), "--json"});
    ASSERT_TRUE(run->collectUntil([](const ToolRun& r) {
        return LinesOf(r.out, "P1", true).size() >= 2 && LinesOf(r.out, "26718590", true).size() >= 2 &&
               LinesOf(r.out, "P99", false).size() >= 2;
    })) << "timed out";
    run->signal(SIGTERM);
    const ToolRun done = run->wait(20s);
    EXPECT_EQ(done.status, 0) << done.err;

    const auto water = LinesOf(done.out, "P1", true);
    ASSERT_FALSE(water.empty());
    EXPECT_EQ(water[0]["header"]["identification"].str, "12000071");
    const auto& volume = water[0]["records"].arr.at(4);
    EXPECT_EQ(volume["number"].num, 5);
    EXPECT_DOUBLE_EQ(volume["value"].num, 123.49);
    EXPECT_EQ(volume["unit"].str, "m³");
    EXPECT_EQ(volume["function"].str, "instantaneous");
    EXPECT_TRUE(volume.has("storage") && volume.has("tariff") && volume.has("subunit"));
    EXPECT_EQ(LinesOf(done.out, "26718590", true)[0]["header"]["manufacturer"].str, "HYD");
    const auto silent = LinesOf(done.out, "P99", false);
    EXPECT_EQ(silent[0]["state"].str, "failed");
    EXPECT_EQ(silent[0]["error"].str, "no answer");
    EXPECT_FALSE(silent[0].has("value"));

    const std::string csv = ReadFile(project / "readings.csv");
    EXPECT_EQ(csv.rfind(std::string(ms::kMonitorCsvHeader) + "\n", 0), 0u);
    EXPECT_EQ(csv.back(), '\n');
    EXPECT_NE(csv.find(",P1,ACW,5,Volume m3,123.49,m³,0,0,0,Instantaneous value\n"), std::string::npos) << csv;
    EXPECT_NE(csv.find(",P99,,,Read failed: no answer,,,,,,\n"), std::string::npos) << csv;
}

// Every reading retained on PREFIX/<meter> as soon as it was made, PREFIX/status online,
// then offline on SIGTERM; the last will when the process is killed; a discovery config.
TEST_F(MonitorTool, PublishesToMosquitto) {
    const std::string pty = startSim("bus");
    mstest::MosquittoBroker broker(dir, mstest::MosquittoBroker::FreePort(), "allow_anonymous true");
    ASSERT_TRUE(broker.start()) << broker.log();
    const std::string url = "mqtt://127.0.0.1:" + std::to_string(broker.port());
    mstest::Subscriber watcher(broker.port(), {"site/a/#", "homeassistant/#"});
    // One round an hour: a reading on the broker was sent when it was read, not later.
    auto run = Monitor({"--link", "qd4091-serial:" + pty, "--address", "1", "--id", "26718590", "--interval", "3600",
                        "--mqtt", url, "--topic", "site/a"});
    EXPECT_EQ(watcher.waitFor("site/a/status"), "online");
    const std::string reading = watcher.waitFor("site/a/P1");
    ASSERT_FALSE(reading.empty());
    const Json json = ms::test::ParseJson(reading);
    EXPECT_EQ(json["header"]["identification"].str, "12000071");
    // On the broker right after the read (its time, to the second, loosely).
    std::tm read{};
    ASSERT_NE(::strptime(json["time"].str.c_str(), "%Y-%m-%dT%H:%M:%S", &read), nullptr) << json["time"].str;
    EXPECT_LT(std::llabs(static_cast<long long>(std::time(nullptr) - ::timegm(&read))), 10);
    EXPECT_FALSE(watcher.waitFor("site/a/26718590").empty());
    EXPECT_NE(watcher.waitFor("site/a/P1/state").find("\"ok\""), std::string::npos);
    const auto configs = watcher.onTopicPrefix("homeassistant/sensor/site_a_P1/");
    ASSERT_FALSE(configs.empty());
    EXPECT_NE(configs[0].payload.find("\"state_topic\":\"site/a/P1\""), std::string::npos) << configs[0].payload;
    // Retained: a client that comes later gets it at once.
    {
        mstest::Subscriber later(broker.port(), {"site/a/P1"});
        EXPECT_FALSE(later.waitFor("site/a/P1").empty());
        EXPECT_TRUE(later.messages().at(0).retained);
    }
    run->signal(SIGTERM);
    EXPECT_EQ(run->wait(20s).status, 0);
    EXPECT_EQ(watcher.waitFor("site/a/status", [](const std::string& p) { return p == "offline"; }), "offline");

    // Killed: the broker sends the last will.
    auto killed = Monitor({"--link", "qd4091-serial:" + pty, "--address", "1", "--mqtt", url, "--topic", "site/a"});
    EXPECT_EQ(watcher.waitFor("site/a/status", [](const std::string& p) { return p == "online"; }), "online");
    killed->signal(SIGKILL);
    killed->wait(10s);
    EXPECT_EQ(watcher.waitFor("site/a/status", [](const std::string& p) { return p == "offline"; }), "offline");
}

// Two links in one process, each read over its own: a meter only the second bus has.
TEST_F(MonitorTool, TwoLinksInOneProcess) {
    const std::string a = startSim("a");
    const fs::path busFile = dir / "one-meter.txt";
    std::ofstream(busFile) << "[slave]\ntelegram = " METERSCOPE_SOURCE_DIR "/sim/demo/telegrams/abb_f95.hex\n"
                           << "primary = 7\nbaud = 2400\nparity = even\n";
    const std::string b = startSim("b", {}, busFile.string());
    auto run = Monitor({"--link", "qd4091-serial:" + a, "--address", "1", "--link", "qd4091-serial:" + b,
                        "--address", "7", "--interval", "1", "--json"});
    ASSERT_TRUE(run->collectUntil([](const ToolRun& r) {
        return LinesOf(r.out, "P1", true).size() >= 2 && LinesOf(r.out, "P7", true).size() >= 2;
    })) << "timed out";
    run->signal(SIGINT);
    const ToolRun done = run->wait(20s);
    EXPECT_EQ(done.status, 0) << done.err;
    EXPECT_TRUE(LinesOf(done.out, "P7", false).empty()) << done.out;
    EXPECT_TRUE(LinesOf(done.out, "P1", false).empty()) << done.out;
}

// An encrypted meter (security mode 5) is read with the key of --keys FILE; without it
// each read is a failure that says why; the key is nowhere in the output.
TEST_F(MonitorTool, EncryptedMeterWithTheKeysFile) {
    constexpr const char* kKey = "2B7E151628AED2A6ABF7158809CF4F3C";
    const fs::path busFile = dir / "encrypted.txt";
    std::ofstream(busFile) << "[slave]\nprimary = 2\nid = 11110002\nbaud = 2400\nparity = even\n"
                           << "telegram = 04 13 10 27 00 00 02 5A 2C 01\nsecurity = 5\nkey = " << kKey << "\n";
    const fs::path keys = dir / "keys.txt";
    std::ofstream(keys) << "# the cellar\n11110002 " << kKey << "\n";
    fs::permissions(keys, fs::perms::owner_read | fs::perms::owner_write);
    const std::string pty = startSim("enc", {}, busFile.string());
    for (const bool withKey : {true, false}) {
        SCOPED_TRACE(withKey);
        std::vector<std::string> args = {"--link", "qd4091-serial:" + pty, "--id", "11110002", "--interval", "1",
                                         "--json"};
        if (withKey) args.insert(args.end(), {"--keys", keys.string()});
        auto run = Monitor(args);
        ASSERT_TRUE(run->collectUntil(
            [&](const ToolRun& r) { return LinesOf(r.out, "11110002", withKey).size() >= 1; }))
            << "timed out";
        run->signal(SIGTERM);
        const ToolRun done = run->wait(20s);
        EXPECT_EQ(done.status, 0) << done.err;
        if (withKey) {
            const auto lines = LinesOf(done.out, "11110002", true);
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines[0]["records"].arr.size(), 2u) << done.out;
        } else {
            const auto failures = LinesOf(done.out, "11110002", false);
            ASSERT_FALSE(failures.empty());
            EXPECT_NE(failures[0]["error"].str.find("no key for this meter"), std::string::npos) << done.out;
        }
        for (const std::string& text : {done.out, done.err}) {
            EXPECT_EQ(text.find(std::string(kKey).substr(0, 16)), std::string::npos);
            EXPECT_EQ(text.find(std::string(kKey).substr(16)), std::string::npos);
        }
    }
}

// ser2net goes away and comes back at its port: the run goes on by itself.
TEST_F(MonitorTool, GatewayThatGoesAwayAndComesBack) {
    const std::string pty = startSim("bus", {"--pty-transparent"});
    auto gateway = std::make_unique<mstest::Ser2Net>(dir, pty, mstest::Ser2Net::Mode::Raw);
    ASSERT_TRUE(gateway->started()) << gateway->error();
    const std::uint16_t port = gateway->port();
    auto run = Monitor({"--link", "tcp:127.0.0.1:" + std::to_string(port), "--address", "1", "--interval", "1",
                        "--json"});
    ASSERT_TRUE(run->collectUntil([](const ToolRun& r) { return LinesOf(r.out, "P1", true).size() >= 1; }));
    gateway.reset();
    ASSERT_TRUE(run->collectUntil([](const ToolRun& r) { return r.err.find("the link is lost") != std::string::npos; }))
        << "never noticed";
    gateway = std::make_unique<mstest::Ser2Net>(dir, pty, mstest::Ser2Net::Mode::Raw, "2400e81", port);
    ASSERT_TRUE(gateway->started()) << gateway->error();
    std::size_t before = 0;
    ASSERT_TRUE(run->collectUntil(
        [&](const ToolRun& r) {
            const std::size_t back = r.err.find("the link is back");
            if (back == std::string::npos) return false;
            if (before == 0) before = LinesOf(r.out, "P1", true).size();
            return LinesOf(r.out, "P1", true).size() > before;
        },
        90s))
        << "the run did not go on";
    run->signal(SIGTERM);
    const ToolRun done = run->wait(20s);
    EXPECT_EQ(done.status, 0) << done.err;
    EXPECT_NE(done.out.find("\"error\":\"the link is lost: "), std::string::npos) << done.out;
}

TEST_F(MonitorTool, UsageErrorsBeforeAnyLinkOpens) {
    const fs::path empty = dir / "empty";
    fs::create_directories(empty);
    const fs::path credentials = dir / "mqtt-login";
    std::ofstream(credentials) << "username=meters\npassword=secret\n";
    ::chmod(credentials.c_str(), 0644);
    // serial:/dev/null would end with status 3 if it were opened.
    const std::string link = "serial:/dev/null";
    struct Case {
        std::vector<std::string> args;
        std::string err;  // the start of the one line on standard error
        std::vector<std::string> env = {};
    };
    const Case cases[] = {
        {{"--link", link}, "meterscope-bus: monitor needs a meter"},
        {{"--address", "1"}, "meterscope-bus: monitor needs --link"},
        {{"--link", link, "--id", "1234567O"}, "meterscope-bus: the identification number \"1234567O\" is not valid"},
        {{"--link", link, "--id", "123456789"}, "meterscope-bus: the identification number \"123456789\" is not valid"},
        {{"--link", link, "--address", "251"}, "meterscope-bus: --address needs a number from 0 to 250"},
        {{"--link", link, "--address", "1", "--interval", "0"}, "meterscope-bus: --interval needs a positive number"},
        {{"--link", link, "--address", "1", "--interval", "-5"}, "meterscope-bus: --interval needs a positive number"},
        {{"--link", link, "--address", "1", "--interval", "10s"}, "meterscope-bus: --interval needs a positive number"},
        {{"--link", link, "--address", "1", "--telegrams", "101"}, "meterscope-bus: --telegrams needs a number from 1 to 100"},
        {{"--link", link, "--address", "1", "--snd-nke"}, "meterscope-bus: monitor does not know the option --snd-nke"},
        {{"--link", link, "--address", "1", "--rate", "2400X"}, "meterscope-bus: '2400X' is not a rate"},
        {{"--link", link, "--address", "1", "--json", "--json"}, "meterscope-bus: --json is given twice"},
        {{"--link", link, "--address", "1", "--address", "1"}, "meterscope-bus: the meter P1 is given twice"},
        {{"--link", link, "--address", "1", "--link", "serial:/dev/zero"}, "meterscope-bus: --link serial:/dev/zero has no meter"},
        {{"--link", "modem:x", "--address", "1"}, "meterscope-bus: unknown link 'modem:x'"},
        {{"--link", link, "--address", "1", "--mqtt", "http://127.0.0.1"}, "meterscope-bus: --mqtt http://127.0.0.1: "},
        {{"--link", link, "--address", "1", "--mqtt", "mqtt://user:pw@127.0.0.1"}, "meterscope-bus: --mqtt mqtt://user:pw@127.0.0.1: "},
        {{"--link", link, "--address", "1", "--mqtt", "mqtt://127.0.0.1"}, "meterscope-bus: ",
         {"METERSCOPE_MQTT_CREDENTIALS=" + credentials.string()}},
        {{"--link", link, "--project", empty.string()}, "meterscope-bus: the project " + empty.string() + " has no watch list"},
        {{"--link", link, "--project", (dir / "missing").string()}, "meterscope-bus: no such project folder"},
        {{"--project", empty.string(), "--address", "1"}, "meterscope-bus: no project in " + empty.string()},
        {{"--link", link, "--address", "1", "--csv", dir.string()}, "meterscope-bus: The log file " + dir.string() + " cannot be opened"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        const ToolRun run = Monitor(c.args, c.env)->wait(20s);
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_EQ(run.err.rfind(c.err, 0), 0u) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(run.err.find("secret"), std::string::npos);
        EXPECT_EQ(run.out, "");
    }
    const ToolRun help = Monitor({"--help"})->wait();
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: meterscope-bus monitor", 0), 0u);
    const ToolRun unreachable = Monitor({"--link", link, "--address", "1"})->wait();
    EXPECT_EQ(unreachable.status, 3) << unreachable.err;
}

}  // namespace
