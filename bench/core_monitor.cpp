// The monitor's poll loop on the virtual clock against the in-process simulator:
//  1. 24 hours at a 1 s interval, 5 meters of 20 records each, every record plotted and
//     logged (to a temporary file): the peak memory of the process (target: below 200 MB), the
//     points held per series (at most 100,000) and the rounds run.
//  2. One round of 10 meters against the same 10 reads made one after another with
//     ReadSlavePrimary alone: the round may take no longer than the reads (bus time).
// Prints the figures; exit status 1 when a target is missed.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <cstdio>
#include <string>

#include "BenchSupport.h"
#include "AppState.h"
#include "bus/Bus.h"
#include "netops/Monitor.h"
#include "netops/ReadSlave.h"
#include "sim/InProcessMaster.h"
#include "sim/VirtualClock.h"

namespace {

constexpr std::uint8_t k9600 = 6;
constexpr std::uint8_t kEven = 2;

// 20 records: ten volumes (4-byte binary, litres) and ten temperatures (2-byte, 0.1 C).
sim::MeterDefinition TwentyRecordMeter(int primary) {
    sim::MeterDefinition s;
    s.name = "meter " + std::to_string(primary);
    s.primary = primary;
    s.id = "0000" + std::to_string(1000 + primary);
    s.manufacturer = 0x2C2D;
    s.medium = 4;
    s.baud = k9600;
    s.parity = kEven;
    ms::Bytes records;
    for (int i = 0; i < 10; ++i) records.insert(records.end(), {0x04, 0x13, static_cast<std::uint8_t>(i), 0x10, 0, 0});
    for (int i = 0; i < 10; ++i) records.insert(records.end(), {0x02, 0x5A, static_cast<std::uint8_t>(i), 0x01});
    s.telegrams = {records};
    for (int r = 0; r < 20; r += 2) s.variations.push_back({sim::Variation::Kind::Counter, r, 1.5, 0});
    for (int r = 1; r < 20; r += 2) s.variations.push_back({sim::Variation::Kind::Sine, r, 50, 600});
    return s;
}

struct Rig {
    Rig() {
        bus.attach(link.get());
        state.connected = true;
        state.current = {k9600, kEven};
        // The standard answer window, with the switching time of a master behind a
        // pseudo-terminal: a round of five meters fits into the second.
        state.options.timing.window = ms::AnswerWindow::Standard;
        state.options.timing.hardwareSwitchMs = 20;
    }
    sim::BusModel model;
    sim::VirtualClock clock;
    sim::InProcessMaster master{model, clock};
    std::unique_ptr<ms::BusLink> link = ms::LinkOver(ms::LinkKind::Com, &master);
    ms::AppState state;
    QuietHost host;
    ms::Bus bus{state, clock, host};
};

}  // namespace

int main() {
    bool ok = true;
    {
        Rig rig;
        ms::Monitor monitor(rig.bus);
        for (int m = 1; m <= 5; ++m) {
            rig.model.slaves.push_back(TwentyRecordMeter(m));
            monitor.addMeter({false, static_cast<std::uint16_t>(m), "", k9600, kEven});
        }
        monitor.setIntervalMs(1000);
        // Tick every record once the first round has shown them.
        monitor.onRoundDone = [&] {
            for (auto& meter : monitor.meters())
                for (auto& rec : meter.records) rec.plotted = true;
        };
        // A regular file: the monitor takes nothing else as its log.
        const std::string log = (std::filesystem::temp_directory_path() /
                                 ("meterscope-bench-monitor-" + std::to_string(::getpid()) + ".csv"))
                                    .string();
        if (!monitor.start(log).empty()) return 2;
        const auto begin = std::chrono::steady_clock::now();
        constexpr std::int64_t kDayMs = 24LL * 3600 * 1000;
        std::uint64_t rounds = 0;
        const auto count = monitor.onRoundDone;
        monitor.onRoundDone = [&] {
            count();
            ++rounds;
            rig.master.clearLog();  // the simulator's byte log is not the monitor's memory
        };
        monitor.runUntil(rig.clock.nowMs() + kDayMs);
        monitor.stop();
        std::filesystem::remove(log);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        std::size_t most = 0, failures = 0, records = 0;
        for (const auto& meter : monitor.meters()) {
            failures += meter.failures;
            records += meter.records.size();
            for (const auto& rec : meter.records) most = std::max(most, rec.series.points().size());
        }
        const double peakMb = static_cast<double>(PeakRssKb()) / 1024.0;
        std::printf("24 h at 1 s, 5 meters x 20 records: %llu rounds (last %d ms), %zu records, %zu failures, "
                    "%llu CSV lines, at most %zu points in a series, peak memory %.1f MB (target < 200 MB), "
                    "run in %.1f s\n",
                    static_cast<unsigned long long>(rounds), monitor.lastRoundMs(), records, failures,
                    static_cast<unsigned long long>(monitor.csvLines()), most, peakMb, seconds);
        if (peakMb >= 200 || most > ms::kMonitorSeriesCapacity || failures != 0 || records != 100) ok = false;
    }
    {
        Rig rig;
        std::int64_t alone = 0;
        ms::Monitor monitor(rig.bus);
        for (int m = 1; m <= 10; ++m) {
            rig.model.slaves.push_back(TwentyRecordMeter(m));
            monitor.addMeter({false, static_cast<std::uint16_t>(m), "", k9600, kEven});
        }
        for (int m = 1; m <= 10; ++m) {
            ms::TSlaveM_bus slave;
            slave.Primary_Addresss = static_cast<std::uint16_t>(m);
            slave.BaudRate = k9600;
            slave.parity = kEven;
            rig.state.operationFlag = true;
            const std::int64_t t0 = rig.clock.nowMs();
            if (!ms::ReadSlavePrimary(rig.bus, slave)) ok = false;
            alone += rig.clock.nowMs() - t0;
        }
        rig.state.operationFlag = false;
        if (!monitor.start("").empty()) return 2;
        monitor.runRound();
        monitor.stop();
        std::printf("a round of 10 meters: %d ms; the same 10 reads alone: %lld ms (target: round <= reads)\n",
                    monitor.lastRoundMs(), static_cast<long long>(alone));
        if (monitor.lastRoundMs() > alone) ok = false;
    }
    std::printf("%s\n", ok ? "targets met" : "TARGET MISSED");
    return ok ? 0 : 1;
}
