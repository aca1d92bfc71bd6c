// The monitor's poll loop on the virtual clock against the in-process simulator.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "SimBus.h"
#include "decode/Decode.h"
#include "netops/Monitor.h"
#include "netops/ReadSlave.h"

namespace {

using mstest::k2400Even;
using mstest::k300None;
using mstest::kFlowTemp;
using mstest::kVolume;
using mstest::Meter;
using mstest::SimRig;

ms::Bytes Join(const ms::Bytes& a, const ms::Bytes& b) {
    ms::Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

std::vector<std::vector<std::string>> CsvRows(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::vector<std::vector<std::string>> rows;
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields;
        std::stringstream s(line);
        for (std::string f; std::getline(s, f, ',');) fields.push_back(f);
        rows.push_back(fields);
    }
    return rows;
}

struct MonitorRig : SimRig {
    MonitorRig() {
        monitor.setWallClock([this] { return kWallBase + clock.nowMs(); });
        dir = std::filesystem::temp_directory_path() /
              ("monitor-test-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    ~MonitorRig() { std::filesystem::remove_all(dir); }
    static constexpr std::int64_t kWallBase = 1'800'000'000'000;  // 2027-01-15
    ms::Monitor monitor{bus};
    std::filesystem::path dir;
};

ms::MonitorTarget BySecondary(const std::string& id, ms::Combination c) {
    return {true, 0, id, c.baud, c.parity};
}
ms::MonitorTarget ByPrimary(int primary, ms::Combination c) {
    return {false, static_cast<std::uint16_t>(primary), "", c.baud, c.parity};
}

TEST(Monitor, TargetIsTheIdentificationNumberWhenTheSlaveHasOne) {
    struct Case {
        const char* id;
        bool bySecondary;
        const char* secondary;
    } cases[] = {{"12345678", true, "12345678"}, {"1234", true, "00001234"}, {"00000000", false, ""},
                 {"", false, ""}, {"1234FFFF", false, ""}};
    for (const auto& c : cases) {
        ms::TSlaveM_bus slave;
        slave.Primary_Addresss = 7;
        slave.Secondary_Addresss = c.id;
        slave.BaudRate = 1;
        slave.parity = 0;
        const auto t = ms::MonitorTargetOf(slave);
        EXPECT_EQ(t.bySecondary, c.bySecondary) << c.id;
        EXPECT_EQ(t.secondary, c.secondary) << c.id;
        EXPECT_EQ(t.primary, 7);
        EXPECT_EQ(t.baud, 1);
        EXPECT_EQ(t.parity, 0);
    }
}

// Two meters, one by identification number at 2400 bps and one by primary address at
// 300 bps: values follow the simulator's counter and step, the CSV has one line per record
// per good read, rounds start an interval apart.
TEST(Monitor, ReadsInRoundsAndLogsEveryRecordOfEveryGoodRead) {
    MonitorRig rig;
    auto counter = Meter(1, "00001111", k2400Even, {Join(kVolume, kFlowTemp)});
    counter.variations.push_back({sim::Variation::Kind::Counter, 0, 2, 0});     // +2 l per second
    counter.variations.push_back({sim::Variation::Kind::Step, 1, 25, 450});     // 45.0 C from 25 s
    auto plain = Meter(9, "00000000", k300None, {kVolume});
    rig.model.slaves = {counter, plain};
    ASSERT_TRUE(rig.monitor.addMeter(BySecondary("00001111", k2400Even)));
    ASSERT_TRUE(rig.monitor.addMeter(ByPrimary(9, k300None)));
    EXPECT_FALSE(rig.monitor.addMeter(ByPrimary(9, k300None)));
    rig.monitor.setIntervalMs(10000);
    const auto csv = rig.dir / "log.csv";
    ASSERT_EQ(rig.monitor.start(csv.string()), "");

    std::vector<std::int64_t> roundStarts;
    rig.monitor.onRoundDone = [&] { roundStarts.push_back(rig.monitor.nextRoundAtMs()); };
    rig.monitor.runUntil(rig.clock.nowMs() + 45000);
    rig.monitor.stop();
    EXPECT_FALSE(rig.bus.operationRunning());

    ASSERT_EQ(roundStarts.size(), 5u);
    for (std::size_t i = 1; i < roundStarts.size(); ++i) EXPECT_EQ(roundStarts[i] - roundStarts[i - 1], 10000);
    const auto& meters = rig.monitor.meters();
    EXPECT_EQ(meters[0].reads, 5u);
    EXPECT_EQ(meters[0].failures, 0u);
    EXPECT_EQ(meters[1].reads, 5u);
    EXPECT_EQ(meters[0].manufacturer, ms::ManufacturerLetters(0x2C2D));
    ASSERT_EQ(meters[0].records.size(), 2u);
    EXPECT_EQ(meters[0].records[1].value, "45.0");
    EXPECT_EQ(meters[0].records[1].unit, "°C");
    EXPECT_EQ(meters[0].number, "00001111");
    EXPECT_EQ(meters[1].number, "P9");

    const auto rows = CsvRows(csv);
    ASSERT_EQ(rows.size(), 1u + 5 * 3);  // header, 5 rounds x (2 + 1 records)
    EXPECT_EQ(rows[0].size(), 11u);
    EXPECT_EQ(rig.monitor.csvLines(), 15u);
    // The volume grows by 20 l (0.020 m³) a round; the temperature steps at 25 s.
    std::vector<double> volumes;
    std::vector<std::string> temperatures;
    for (std::size_t i = 1; i < rows.size(); ++i) {
        ASSERT_EQ(rows[i].size(), 11u);
        EXPECT_EQ(rows[i][0].size(), std::string("2027-01-15T08:00:00.000+00:00").size()) << rows[i][0];
        if (rows[i][1] != "00001111") {
            EXPECT_EQ(rows[i][1], "P9");
            EXPECT_EQ(rows[i][5], meters[1].records[0].value);
            continue;
        }
        // Records numbered as in the variable list, from 1.
        if (rows[i][3] == "1") volumes.push_back(std::stod(rows[i][5]));
        if (rows[i][3] == "2") temperatures.push_back(rows[i][5]);
        EXPECT_EQ(rows[i][7], "0");
        EXPECT_EQ(rows[i][8], "0");
    }
    ASSERT_EQ(volumes.size(), 5u);
    for (std::size_t i = 1; i < volumes.size(); ++i) EXPECT_NEAR(volumes[i] - volumes[i - 1], 0.020, 0.0015);
    EXPECT_EQ(temperatures, (std::vector<std::string>{"30.0", "30.0", "30.0", "45.0", "45.0"}));
    // The plotted history holds one point per good read, at the read's wall time.
    ASSERT_EQ(meters[0].records[0].series.points().size(), 5u);
    EXPECT_DOUBLE_EQ(meters[0].records[0].series.points().back().value, volumes.back());
}

TEST(Monitor, MeterThatStopsAnsweringCountsFailuresAndComesBack) {
    MonitorRig rig;
    auto meter = Meter(3, "00002222", k2400Even);
    meter.outageFrom = 15;
    meter.outageTo = 35;
    rig.model.slaves = {meter};
    rig.monitor.addMeter(ByPrimary(3, k2400Even));
    rig.monitor.setIntervalMs(10000);
    const auto csv = rig.dir / "log.csv";
    ASSERT_EQ(rig.monitor.start(csv.string()), "");
    std::vector<bool> failed;
    rig.monitor.onMeterRead = [&](std::size_t i) { failed.push_back(rig.monitor.meters()[i].lastFailed); };
    rig.monitor.runUntil(55000);
    // Rounds at 0, 10, 20, 30, 40, 50 s: the ones at 20 and 30 s fall into the outage.
    EXPECT_EQ(failed, (std::vector<bool>{false, false, true, true, false, false}));
    EXPECT_EQ(rig.monitor.meters()[0].reads, 6u);
    EXPECT_EQ(rig.monitor.meters()[0].failures, 2u);
    EXPECT_EQ(CsvRows(csv).size(), 1u + 4);
    EXPECT_TRUE(rig.traced("Error: The device have never replied!"));
}

TEST(Monitor, OtherOperationsAreRefusedWithAMessageWhileItRuns) {
    MonitorRig rig;
    rig.model.slaves = {Meter(5, "00001234", k2400Even)};
    ms::TSlaveM_bus listed;
    listed.Primary_Addresss = 5;
    listed.BaudRate = 4;
    listed.parity = 2;
    rig.state.SlaveList = {listed};
    rig.state.SelectedSlaveRow = 1;
    rig.monitor.addMeter(ByPrimary(5, k2400Even));
    ASSERT_EQ(rig.monitor.start(""), "");
    rig.monitor.runUntil(500);
    rig.monitor.pause();
    EXPECT_FALSE(ms::ReadSlaveByPrimaryAddress(rig.bus, "5").ran);
    ASSERT_EQ(rig.host.messages.size(), 1u);
    EXPECT_EQ(rig.host.messages[0].text, ms::kMonitorRefusal);
    // A second monitor cannot start either.
    ms::Monitor other(rig.bus);
    EXPECT_NE(other.start(""), "");

    rig.monitor.stop();
    EXPECT_TRUE(ms::ReadSlaveByPrimaryAddress(rig.bus, "5").ran);
    EXPECT_EQ(rig.host.messages.size(), 2u);  // only the second monitor's refusal
}

// "STOP" clears the operation flag: the read under way ends and the monitor with it,
// also when it is pressed while the monitor waits between rounds.
TEST(Monitor, StopButtonEndsTheRun) {
    for (const bool duringRead : {true, false}) {
        MonitorRig rig;
        rig.model.slaves = {Meter(5, "00001234", k2400Even)};
        rig.monitor.addMeter(ByPrimary(5, k2400Even));
        rig.monitor.addMeter(ByPrimary(6, k2400Even));
        ASSERT_EQ(rig.monitor.start(""), "");
        if (duringRead) {
            rig.host.onMessages = [&] { rig.state.operationFlag = false; };
            rig.monitor.runUntil(60000);
        } else {
            rig.monitor.runUntil(2000);
            rig.state.operationFlag = false;
            rig.monitor.runUntil(60000);
        }
        EXPECT_EQ(rig.monitor.status(), ms::Monitor::Status::Stopped) << duringRead;
        EXPECT_FALSE(rig.bus.operationRunning()) << duringRead;
        EXPECT_EQ(rig.monitor.meters()[1].reads, duringRead ? 0u : 1u) << duringRead;
        EXPECT_LT(rig.clock.nowMs(), 10000) << duringRead;
    }
}

TEST(Monitor, PauseHoldsTheRoundsUntilResumed) {
    MonitorRig rig;
    rig.model.slaves = {Meter(5, "00001234", k2400Even)};
    rig.monitor.addMeter(ByPrimary(5, k2400Even));
    rig.monitor.setIntervalMs(1000);
    ASSERT_EQ(rig.monitor.start(""), "");
    rig.monitor.runUntil(500);
    rig.monitor.pause();
    EXPECT_EQ(rig.monitor.msUntilNextRound(), -1);
    EXPECT_FALSE(rig.monitor.runRound());
    rig.clock.advance(5000);
    rig.monitor.resume();
    EXPECT_EQ(rig.monitor.msUntilNextRound(), 0);
    rig.monitor.runUntil(rig.clock.nowMs() + 500);
    EXPECT_EQ(rig.monitor.meters()[0].reads, 2u);
}

// The window stays live during a read: a meter added then joins the next round.
TEST(Monitor, MeterAddedDuringARoundJoinsTheNextRound) {
    MonitorRig rig;
    rig.model.slaves = {Meter(5, "00001234", k2400Even), Meter(6, "00005678", k2400Even)};
    rig.monitor.addMeter(ByPrimary(5, k2400Even));
    rig.monitor.setIntervalMs(1000);
    ASSERT_EQ(rig.monitor.start(""), "");
    rig.host.onMessages = [&] {
        if (rig.monitor.addMeter(ByPrimary(6, k2400Even))) {
            EXPECT_EQ(rig.monitor.meters().size(), 1u);
        }
    };
    rig.monitor.runRound();
    ASSERT_EQ(rig.monitor.meters().size(), 2u);
    EXPECT_EQ(rig.monitor.meters()[1].reads, 0u);
    rig.host.onMessages = nullptr;
    rig.monitor.runUntil(rig.monitor.nextRoundAtMs() + 1);
    EXPECT_EQ(rig.monitor.meters()[1].reads, 1u);
    EXPECT_EQ(rig.monitor.meters()[1].failures, 0u);
}

TEST(Monitor, IntervalIsNeverShorterThanARound) {
    MonitorRig rig;
    // 300 bps and a meter that is not there: each read waits for its answer.
    rig.model.slaves = {Meter(5, "00001234", k300None)};
    rig.monitor.addMeter(ByPrimary(5, k300None));
    rig.monitor.addMeter(ByPrimary(6, k300None));
    rig.monitor.setIntervalMs(100);
    ASSERT_EQ(rig.monitor.start(""), "");
    std::vector<std::int64_t> starts;
    rig.monitor.onMeterRead = [&](std::size_t i) {
        if (i == 0) starts.push_back(rig.clock.nowMs());
    };
    rig.monitor.runUntil(20000);
    ASSERT_GE(starts.size(), 3u);
    EXPECT_GT(rig.monitor.lastRoundMs(), 100);
    EXPECT_EQ(rig.monitor.effectiveIntervalMs(), rig.monitor.lastRoundMs());
    for (std::size_t i = 1; i < starts.size(); ++i) EXPECT_GE(starts[i] - starts[i - 1], rig.monitor.lastRoundMs() - 5);
}

TEST(Monitor, FailuresOnlyTraceKeepsTheLinesOfFailedReads) {
    MonitorRig rig;
    rig.model.slaves = {Meter(5, "00001234", k2400Even)};
    rig.monitor.addMeter(ByPrimary(5, k2400Even));
    rig.monitor.addMeter(ByPrimary(6, k2400Even));  // nobody there
    rig.monitor.setFailuresOnlyTrace(true);
    ASSERT_EQ(rig.monitor.start(""), "");
    rig.monitor.runUntil(5000);
    rig.monitor.stop();
    EXPECT_FALSE(rig.traced("--Scan slave Primary Address 5--"));
    EXPECT_TRUE(rig.traced("--Scan slave Primary Address 6--"));
    EXPECT_TRUE(rig.traced("Error: The device have never replied!"));
    rig.host.trace.clear();
    rig.monitor.setFailuresOnlyTrace(false);
    ASSERT_EQ(rig.monitor.start(""), "");
    rig.monitor.runUntil(rig.clock.nowMs() + 100);
    EXPECT_TRUE(rig.traced("--Scan slave Primary Address 5--"));
}

TEST(Monitor, LogThatCannotBeOpenedIsRefusedAndTheBusStaysFree) {
    MonitorRig rig;
    const std::string error = rig.monitor.start((rig.dir / "no-such-folder" / "log.csv").string());
    EXPECT_NE(error.find("cannot be opened"), std::string::npos) << error;
    EXPECT_FALSE(rig.monitor.running());
    EXPECT_FALSE(rig.bus.operationRunning());
}

TEST(Monitor, LogIsAppendedToWithOneHeader) {
    MonitorRig rig;
    rig.model.slaves = {Meter(5, "00001234", k2400Even)};
    rig.monitor.addMeter(ByPrimary(5, k2400Even));
    const auto csv = rig.dir / "log.csv";
    for (int run = 0; run < 2; ++run) {
        ASSERT_EQ(rig.monitor.start(csv.string()), "");
        rig.monitor.runUntil(rig.clock.nowMs() + 100);
        rig.monitor.stop();
    }
    const auto rows = CsvRows(csv);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0][0], "time");
    EXPECT_NE(rows[2][0], "time");
}

std::string SlurpFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Anything but a regular file, or a file that is no log of this monitor, is refused at
// once with its reason; the run does not start and the file is left alone.
TEST(Monitor, OnlyARegularFileOfItsOwnIsTakenAsTheLog) {
    MonitorRig rig;
    rig.model.slaves = {Meter(5, "00001234", k2400Even)};
    rig.monitor.addMeter(ByPrimary(5, k2400Even));
    const auto fifo = rig.dir / "fifo.csv";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto other = rig.dir / "other.csv";
    std::ofstream(other) << "name,amount\nrent,500\n";
    const auto oldColumns = rig.dir / "old.csv";
    std::ofstream(oldColumns) << "time,meter,manufacturer,record,description,value,unit,storage,tariff\n";
    const struct {
        std::filesystem::path path;
        const char* reason;
    } cases[] = {
        {fifo, "not a regular file"},  // nobody reads it: an ordinary open would wait for ever
        {"/dev/full", "not a regular file"},
        {rig.dir, "not a regular file"},
        {other, "no log of this monitor"},
        {oldColumns, "no log of this monitor"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        const std::string before = c.path == other || c.path == oldColumns ? SlurpFile(c.path) : "";
        const std::string error = rig.monitor.start(c.path.string());
        EXPECT_NE(error.find(c.path.string()), std::string::npos) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_FALSE(rig.monitor.running());
        EXPECT_FALSE(rig.bus.operationRunning());
        if (!before.empty()) {
            EXPECT_EQ(SlurpFile(c.path), before);
        }
    }
}

// The file-size limit of the process stands in for a full disk: a write stops part-way,
// the next one fails.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        oldHandler_ = ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = old_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        ::signal(SIGXFSZ, oldHandler_);
    }

  private:
    rlimit old_{};
    sighandler_t oldHandler_;
};

TEST(Monitor, AFullDiskLeavesTheLogEndingWithItsLastWholeLine) {
    MonitorRig rig;
    rig.model.slaves = {Meter(5, "00001234", k2400Even, {Join(kVolume, kFlowTemp)})};
    rig.monitor.addMeter(ByPrimary(5, k2400Even));
    const auto csv = rig.dir / "log.csv";

    // A header that cannot be written whole: no start, no half header.
    {
        FileSizeLimit full(20);
        const std::string error = rig.monitor.start(csv.string());
        EXPECT_NE(error.find("header could not be written"), std::string::npos) << error;
    }
    EXPECT_FALSE(rig.monitor.running());
    EXPECT_FALSE(rig.bus.operationRunning());
    EXPECT_EQ(SlurpFile(csv), "");

    ASSERT_EQ(rig.monitor.start(csv.string()), "");
    rig.monitor.runRound();  // two whole lines
    const std::string good = SlurpFile(csv);
    {
        // Room for part of the next line only.
        FileSizeLimit full(good.size() + 30);
        rig.monitor.runUntil(rig.clock.nowMs() + rig.monitor.intervalMs() + 1);
        EXPECT_EQ(SlurpFile(csv), good);
    }
    EXPECT_NE(rig.monitor.logError().find("could not be written"), std::string::npos);
    EXPECT_TRUE(rig.traced(rig.monitor.logError()));
    // Room again: the next lines are whole lines of their own.
    rig.monitor.runUntil(rig.clock.nowMs() + rig.monitor.intervalMs() + 1);
    rig.monitor.stop();
    const auto rows = CsvRows(csv);
    ASSERT_EQ(rows.size(), 1u + 2 + 2);
    for (const auto& row : rows) EXPECT_EQ(row.size(), 11u);
    EXPECT_EQ(rig.monitor.csvLines(), 4u);
}

// Records carry their function, storage, tariff and subunit, numbered as in the variable
// list; texts that a spreadsheet would run are made inert, numbers stay numbers.
TEST(Monitor, RecordsAreNumberedAsInTheVariableListAndLoggedInert) {
    MonitorRig rig;
    // A maximum in storage 1, tariff 1, subunit 1, a plain-text unit "=cmd" with -5, then
    // manufacturer data (a line of the variable list, no record of the monitor).
    const ms::Bytes telegram = {0xD4, 0x50, 0x13, 0x10, 0x27, 0x00, 0x00, 0x01, 0x7C,
                                0x04, 'd',  'm',  'c',  '=',  0xFB, 0x0F, 0x01, 0x02};
    rig.model.slaves = {Meter(5, "00001234", k2400Even, {telegram})};
    rig.monitor.addMeter(ByPrimary(5, k2400Even));
    const auto csv = rig.dir / "log.csv";
    ASSERT_EQ(rig.monitor.start(csv.string()), "");
    rig.monitor.runRound();
    rig.monitor.stop();

    ms::TSlaveM_bus slave;
    slave.Primary_Addresss = 5;
    slave.BaudRate = k2400Even.baud;
    slave.parity = k2400Even.parity;
    // The list's read of the same meter, as the variable list shows it.
    rig.state.operationFlag = true;
    ASSERT_TRUE(ms::ReadSlavePrimary(rig.bus, slave));
    rig.state.operationFlag = false;
    ASSERT_EQ(slave.Variables.size(), 3u);
    ASSERT_EQ(slave.Variables[2].DIF, "$0F");

    const auto& records = rig.monitor.meters()[0].records;
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].listNumber, 1);
    EXPECT_EQ(records[0].function, "Maximum value");
    EXPECT_EQ(records[0].storage, 1);
    EXPECT_EQ(records[0].tariff, 1);
    EXPECT_EQ(records[0].subunit, 1);
    EXPECT_EQ(records[1].listNumber, 2);
    EXPECT_EQ(records[1].function, "Instantaneous value");
    EXPECT_EQ(records[1].unit, "=cmd");

    const auto rows = CsvRows(csv);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1][3], "1");
    EXPECT_EQ(std::vector<std::string>(rows[1].begin() + 7, rows[1].end()),
              (std::vector<std::string>{"1", "1", "1", "Maximum value"}));
    EXPECT_EQ(rows[2][3], "2");
    EXPECT_EQ(rows[2][5], "-5");
    EXPECT_EQ(rows[2][6], "'=cmd");
    EXPECT_EQ(rows[2][10], "Instantaneous value");
}

TEST(ThinnedSeries, StaysWithinItsCapacityAndCoversTheWholeRun) {
    ms::ThinnedSeries series(1000);
    for (int i = 0; i < 100000; ++i) series.add({i, static_cast<double>(i)});
    const auto& p = series.points();
    EXPECT_LE(p.size(), 1000u);
    EXPECT_GE(p.size(), 500u);
    EXPECT_EQ(p.front().wallMs, 0);
    EXPECT_EQ(p.back().wallMs, 99999);
    for (std::size_t i = 1; i < p.size(); ++i) ASSERT_LT(p[i - 1].wallMs, p[i].wallMs);
    // The newest points keep their full detail.
    EXPECT_EQ(p[p.size() - 2].wallMs, 99998);
}

TEST(IsoLocalTime, CarriesTheOffset) {
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    EXPECT_EQ(ms::IsoLocalTime(1'800'000'000'123), "2027-01-15T09:00:00.123+01:00");
    EXPECT_EQ(ms::IsoLocalTime(1'790'000'000'000), "2026-09-21T16:13:20.000+02:00");
    unsetenv("TZ");
    tzset();
    EXPECT_EQ(ms::CsvField("a,b"), "\"a,b\"");
    EXPECT_EQ(ms::CsvField("say \"x\""), "\"say \"\"x\"\"\"");
    EXPECT_EQ(ms::CsvField("m³"), "m³");
}

}  // namespace
