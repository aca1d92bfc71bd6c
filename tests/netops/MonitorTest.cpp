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
#include "netops/MonitorSetup.h"
#include "netops/ReadSlave.h"
#include "bus/Frames.h"
#include "text/Csv.h"
#include "text/LocalTime.h"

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
    EXPECT_EQ(rig.monitor.meters()[0].failureWallMs.size(), 2u);
    EXPECT_EQ(rig.monitor.meters()[0].lastFailure, "");
    EXPECT_TRUE(rig.traced("Error: The device have never replied!"));
    // Every read is a line: the failed ones with time, meter and manufacturer, the failure
    // in the description column, no record and no value.
    const auto rows = CsvRows(csv);
    ASSERT_EQ(rows.size(), 1u + 6);
    for (const std::size_t failedRow : {3u, 4u}) {
        std::string line;
        std::ifstream in(csv);
        for (std::size_t i = 0; i <= failedRow; ++i) std::getline(in, line);
        const auto& row = rows[failedRow];
        EXPECT_EQ(std::count(line.begin(), line.end(), ','), 10) << line;
        EXPECT_EQ(row[1], "P3");
        EXPECT_EQ(row[2], ms::ManufacturerLetters(0x2C2D));
        EXPECT_EQ(row[3], "");
        EXPECT_EQ(row[4], "Read failed: no answer");
        EXPECT_EQ(row[5], "");
    }
    // The chart's history leaves a gap where readings are missing.
    const auto& points = rig.monitor.meters()[0].records[0].series.points();
    ASSERT_EQ(points.size(), 4u);
    EXPECT_EQ((std::vector<bool>{points[0].gapBefore, points[1].gapBefore, points[2].gapBefore, points[3].gapBefore}),
              (std::vector<bool>{false, false, true, false}));
}

// Stop, Pause and "STOP" during a read: nothing is counted against the meter, and the
// answer to the read cut short (it comes late) is dropped, not taken for the answer to
// a later request, of this meter or another; over a serial link and over UDP.
TEST(Monitor, ReadEndedByStopPauseOrStopButtonIsNoFailureAndItsLateAnswerIsDropped) {
    enum class How { Stop, Pause, StopButton };
    for (const bool udp : {false, true})
    for (const How how : {How::Stop, How::Pause, How::StopButton}) {
        SCOPED_TRACE(udp ? "UDP" : "serial");
        MonitorRig rig;
        if (udp) {
            rig.use(ms::LinkKind::Udp);
            const int ip[4] = {127, 0, 0, 2};
            std::copy(ip, ip + 4, rig.state.link.ip);
        }
        auto slow = Meter(5, "00001234", k2400Even, {kVolume});
        slow.delayMs = 150;
        auto other = Meter(6, "00005678", k2400Even, {kFlowTemp});
        rig.model.slaves = {slow, other};
        rig.monitor.addMeter(ByPrimary(5, k2400Even));
        rig.monitor.addMeter(ByPrimary(6, k2400Even));
        rig.monitor.setIntervalMs(5000);
        const auto csv = rig.dir / "log.csv";
        ASSERT_EQ(rig.monitor.start(csv.string()), "");
        // Ended right after the first request went out.
        rig.host.onMessages = [&] {
            if (rig.sentFrames().empty() || rig.sentFrames().back() != ms::ReqUd2(5, false)) return;
            rig.host.onMessages = nullptr;
            if (how == How::Stop) rig.monitor.stop();
            if (how == How::Pause) rig.monitor.pause();
            if (how == How::StopButton) rig.state.operationFlag = false;
        };
        rig.monitor.runUntil(3000);
        const auto& meters = rig.monitor.meters();
        EXPECT_EQ(meters[0].reads, 0u);
        EXPECT_EQ(meters[0].failures, 0u);
        EXPECT_FALSE(meters[0].lastFailed);
        EXPECT_EQ(meters[1].reads, 0u);
        if (how == How::Pause) {
            EXPECT_EQ(rig.monitor.status(), ms::Monitor::Status::Paused);
            EXPECT_TRUE(rig.state.operationFlag);  // "STOP" can still end the paused run
            rig.monitor.resume();
        } else {
            EXPECT_EQ(rig.monitor.status(), ms::Monitor::Status::Stopped);
            ASSERT_EQ(rig.monitor.start(csv.string()), "");
        }
        rig.monitor.runUntil(rig.clock.nowMs() + 30000);
        rig.monitor.stop();
        for (const auto& m : meters) {
            EXPECT_EQ(m.reads, 6u) << static_cast<int>(how);
            EXPECT_EQ(m.failures, 0u) << static_cast<int>(how);
        }
        ASSERT_EQ(meters[0].records.size(), 1u);
        ASSERT_EQ(meters[1].records.size(), 1u);
        EXPECT_EQ(meters[1].records[0].unit, "°C");
        // Only good lines in the log.
        for (const auto& row : CsvRows(csv)) EXPECT_NE(row[4].rfind("Read failed", 0), 0u) << row[4];
    }
}

// A link that goes away (a write refused, or the window finding it gone) is reopened,
// waiting 1 s, 2 s, 4 s ... between attempts; the run then goes on in the same log, with
// a line where the outage began and a gap in the history.
TEST(Monitor, LostLinkIsReopenedWithAGrowingWaitAndTheRunGoesOn) {
    for (const bool writeRefused : {true, false}) {
        MonitorRig rig;
        rig.model.slaves = {Meter(5, "00001234", k2400Even)};
        rig.monitor.addMeter(ByPrimary(5, k2400Even));
        rig.monitor.setIntervalMs(10000);
        std::vector<std::int64_t> attempts;
        rig.monitor.setLinkReopener([&]() -> std::string {
            attempts.push_back(rig.clock.nowMs());
            if (attempts.size() < 4) return "Connection refused";
            rig.use(ms::LinkKind::Com);
            rig.state.connected = true;
            return {};
        });
        const auto csv = rig.dir / "log.csv";
        ASSERT_EQ(rig.monitor.start(csv.string()), "");
        rig.monitor.runUntil(15000);  // rounds at 0 and 10 s
        if (writeRefused) {
            rig.unplug();
        } else {
            // What the window does when it finds the link gone.
            rig.state.connected = false;
            rig.state.operationFlag = false;
        }
        std::vector<std::string> problems;
        rig.monitor.onStateChanged = [&] { problems.push_back(rig.monitor.linkProblem()); };
        rig.monitor.runUntil(25000);
        EXPECT_EQ(rig.monitor.status(), ms::Monitor::Status::Retrying);
        rig.monitor.runUntil(60000);
        EXPECT_EQ(rig.monitor.status(), ms::Monitor::Status::Running);
        ASSERT_EQ(attempts.size(), 4u);
        for (std::size_t i = 1; i < attempts.size(); ++i)
            EXPECT_EQ(attempts[i] - attempts[i - 1], 1000 << i) << writeRefused;
        ASSERT_FALSE(problems.empty());
        EXPECT_EQ(problems.front(), writeRefused ? "the request could not be written" : "the link went away");
        EXPECT_TRUE(rig.host.messages.empty());
        rig.monitor.stop();

        const auto rows = CsvRows(csv);
        std::size_t lost = 0;
        for (const auto& row : rows)
            if (row.size() > 4 && row[4].rfind("Read failed: the link is lost", 0) == 0) ++lost;
        EXPECT_EQ(lost, writeRefused ? 1u : 0u);
        const auto& meter = rig.monitor.meters()[0];
        EXPECT_EQ(meter.failures, 0u);
        // 0 and 10 s, then again after the link came back.
        EXPECT_GE(meter.reads, 4u);
        const auto& points = meter.records[0].series.points();
        ASSERT_GE(points.size(), 3u);
        EXPECT_FALSE(points[1].gapBefore);
        EXPECT_TRUE(points[2].gapBefore);
        EXPECT_GT(points[2].wallMs - points[1].wallMs, 15000);
    }
}

// Without a way to reopen the link the run ends, with a line and no message box.
TEST(Monitor, LostLinkWithoutReopenerEndsTheRunQuietly) {
    MonitorRig rig;
    rig.model.slaves = {Meter(5, "00001234", k2400Even)};
    rig.monitor.addMeter(ByPrimary(5, k2400Even));
    ASSERT_EQ(rig.monitor.start(""), "");
    rig.unplug();
    rig.monitor.runUntil(5000);
    EXPECT_EQ(rig.monitor.status(), ms::Monitor::Status::Stopped);
    EXPECT_FALSE(rig.bus.operationRunning());
    EXPECT_TRUE(rig.host.messages.empty());
    EXPECT_TRUE(rig.traced("Monitor: the link is lost (the request could not be written); the monitor stopped"));
}

// A meter that answers in several telegrams is read on all of them, by primary address
// and by identification number, up to the limit set.
TEST(Monitor, MultiTelegramMeterIsReadOnAllItsTelegrams) {
    for (const bool bySecondary : {false, true}) {
        for (const int limit : {10, 2, 1}) {
            MonitorRig rig;
            rig.model.slaves = {Meter(7, "00007777", k2400Even, {kVolume, kFlowTemp, kVolume})};
            rig.monitor.addMeter(bySecondary ? BySecondary("00007777", k2400Even) : ByPrimary(7, k2400Even));
            rig.monitor.setTelegramLimit(limit);
            ASSERT_EQ(rig.monitor.start(""), "");
            rig.monitor.runUntil(8000);
            rig.monitor.stop();
            const auto& meter = rig.monitor.meters()[0];
            EXPECT_EQ(meter.failures, 0u) << bySecondary << limit;
            const auto& records = meter.records;
            ASSERT_EQ(records.size(), static_cast<std::size_t>(std::min(limit, 3))) << bySecondary << limit;
            if (limit >= 2) {
                EXPECT_EQ(records[1].unit, "°C");
            }
            EXPECT_EQ(rig.traced("Attention: the meter has more telegrams than the monitor reads (" +
                                 std::to_string(limit) + ")"),
                      limit < 3);
        }
    }
}

// The watch list goes to a file of its own and comes back as it was: meters, how each is
// read, ticked records (ticked again once read), interval, telegrams, log file.
TEST(MonitorSetup, SavedAndLoadedWithItsTicks) {
    MonitorRig rig;
    rig.model.slaves = {Meter(1, "00001111", k2400Even, {Join(kVolume, kFlowTemp)}), Meter(9, "00000000", k300None)};
    rig.monitor.addMeter(BySecondary("00001111", k2400Even));
    rig.monitor.addMeter(ByPrimary(9, k300None));
    rig.monitor.setIntervalMs(15000);
    rig.monitor.setTelegramLimit(3);
    ASSERT_EQ(rig.monitor.start(""), "");
    rig.monitor.runUntil(1000 * 10);
    rig.monitor.stop();
    rig.monitor.meters()[0].records[1].plotted = true;
    const ms::MonitorSetup setup = ms::SetupOf(rig.monitor, (rig.dir / "a,b \"log\".csv").string());
    ASSERT_EQ(ms::SaveMonitorSetup(rig.dir, setup), "");

    ms::MonitorSetup loaded;
    bool found = false;
    ASSERT_EQ(ms::LoadMonitorSetup(rig.dir, loaded, found), "");
    EXPECT_TRUE(found);
    EXPECT_EQ(loaded, setup);
    ASSERT_EQ(loaded.meters.size(), 2u);
    EXPECT_EQ(loaded.meters[0].plotted, (std::vector<int>{2}));
    EXPECT_EQ(loaded.intervalMs, 15000);
    EXPECT_EQ(loaded.telegramLimit, 3);

    // Into a fresh monitor: the tick comes back once the meter was read.
    ms::Monitor fresh(rig.bus);
    fresh.setWallClock([&] { return MonitorRig::kWallBase + rig.clock.nowMs(); });
    ms::ApplySetup(fresh, loaded);
    EXPECT_EQ(ms::SetupOf(fresh, loaded.logPath), loaded);
    ASSERT_EQ(fresh.start(""), "");
    fresh.runUntil(rig.clock.nowMs() + 5000);
    fresh.stop();
    ASSERT_EQ(fresh.meters()[0].records.size(), 2u);
    EXPECT_FALSE(fresh.meters()[0].records[0].plotted);
    EXPECT_TRUE(fresh.meters()[0].records[1].plotted);

    // No file: nothing found, nothing changed.
    std::filesystem::remove(rig.dir / ms::kMonitorFileName);
    ms::MonitorSetup untouched = loaded;
    EXPECT_EQ(ms::LoadMonitorSetup(rig.dir, untouched, found), "");
    EXPECT_FALSE(found);
    EXPECT_EQ(untouched, loaded);
}

TEST(MonitorSetup, BrokenFileIsRefusedWithItsReason) {
    MonitorRig rig;
    const std::string meter = R"(<Meter read_by="primary" primary="9" baud="1" parity="0"/>)";
    struct Case {
        std::string text;
        const char* reason;
    } cases[] = {
        {"<Monitor version=\"1\">" + meter, "Monitor.xml cannot be read: "},
        {"<Watch version=\"1\"/>", "root element is not <Monitor>"},
        {"<Monitor version=\"2\"/>", "version is not 1"},
        {"<Monitor version=\"1\" interval_ms=\"0\"/>", "<Monitor interval_ms=\"0\"> is not valid"},
        {"<Monitor version=\"1\" telegrams=\"x\"/>", "<Monitor telegrams=\"x\"> is not valid"},
        {R"(<Monitor version="1"><Meter read_by="identification" primary="0" identification="1234" baud="4" parity="2"/></Monitor>)",
         "meter 1: the identification number is not 8 digits"},
        {R"(<Monitor version="1">)" + meter + R"(<Meter read_by="primary" primary="9" baud="7" parity="0"/></Monitor>)",
         "meter 2: baud is no baud-rate code"},
        {R"(<Monitor version="1"><Meter read_by="primary" primary="9" baud="1" parity="0"><Plot record="0"/></Meter></Monitor>)",
         "meter 1: a <Plot> needs a record number from 1"},
        {R"(<Monitor version="1"><Slave/></Monitor>)", "<Slave> is not known"},
    };
    for (const auto& c : cases) {
        std::ofstream(rig.dir / ms::kMonitorFileName) << "<?xml version=\"1.0\"?>" << c.text;
        ms::MonitorSetup setup;
        setup.intervalMs = 777;
        bool found = false;
        const std::string why = ms::LoadMonitorSetup(rig.dir, setup, found);
        EXPECT_TRUE(found);
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
        EXPECT_NE(why.find((rig.dir / ms::kMonitorFileName).string()), std::string::npos) << why;
        EXPECT_EQ(setup.intervalMs, 777);
    }
}

TEST(NearestPoint, SnapsToTheNearestReadingOnEitherSide) {
    const std::deque<ms::MonitorPoint> points{{1000, 37503}, {2000, 37512}, {4000, 37520}};
    struct Case {
        double at;
        double value;
    } cases[] = {{0, 37503}, {1400, 37503}, {1600, 37512}, {2900, 37512}, {3100, 37520}, {9000, 37520}};
    for (const auto& c : cases) EXPECT_EQ(ms::NearestPoint(points, c.at)->value, c.value) << c.at;
    EXPECT_EQ(ms::NearestPoint({}, 5), nullptr);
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

// Thinning keeps a gap where a dropped point had one.
TEST(ThinnedSeries, KeepsGapsWhenThinning) {
    ms::ThinnedSeries series(8);
    for (int i = 0; i < 8; ++i) series.add({i * 1000, double(i), i == 1});
    series.add({8000, 8});
    bool gap = false;
    for (const auto& p : series.points()) gap = gap || p.gapBefore;
    EXPECT_TRUE(gap);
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
