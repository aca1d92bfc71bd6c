// A fleet as one meterscope-bus monitor process holds it: 10 buses (gateways) of 100
// meters each, every bus with its own state, bus and core monitor as the command line's
// workers have them (no chart history, no log), read every 60 s for 24 hours
// on the virtual clock against the in-process simulator, 2400 bps EVEN, standard window.
// Prints per bus the last round's time against the sum of its reads (target: within
// 1.1 x), the reads and failures, and the process's peak memory with all ten buses alive
// (target: below 200 MB). Exit status 1 when a target is missed.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "AppState.h"
#include "bus/Bus.h"
#include "link/BusLink.h"
#include "netops/Monitor.h"
#include "sim/InProcessMaster.h"
#include "sim/VirtualClock.h"

namespace {

constexpr int kBuses = 10;
constexpr int kMetersPerBus = 100;
constexpr std::int64_t kDayMs = 24LL * 3600 * 1000;

// A water meter's five records: volume, its date, flow, two temperatures.
sim::MeterDefinition Meter(int bus, int primary) {
    sim::MeterDefinition m;
    m.primary = primary;
    char id[9];
    std::snprintf(id, sizeof id, "%02d%06d", bus, primary);
    m.id = id;
    m.manufacturer = 0x2C2D;
    m.medium = 7;
    m.baud = 4;
    m.parity = 2;
    m.telegrams = {{0x04, 0x13, 0x10, 0x27, 0x00, 0x00, 0x04, 0x6D, 0x1A, 0x2F, 0x65, 0x11, 0x02, 0x3B, 0x12, 0x00,
                    0x02, 0x5A, 0x2C, 0x01, 0x02, 0x5E, 0xF4, 0x00}};
    m.variations.push_back({sim::Variation::Kind::Counter, 0, 2.5, 0});
    return m;
}

struct Worker {
    explicit Worker(int number) {
        bus.attach(link.get());
        state.connected = true;
        state.current = {4, 2};
        state.options.timing.window = ms::AnswerWindow::Standard;
        state.options.timing.hardwareSwitchMs = 20;
        for (int m = 1; m <= kMetersPerBus; ++m) {
            model.slaves.push_back(Meter(number, m));
            monitor.addMeter({false, static_cast<std::uint16_t>(m), "", 4, 2});
        }
        monitor.setIntervalMs(60000);
        monitor.setKeepHistory(false);
        monitor.onRoundDone = [this] { master.clearLog(); };
    }
    sim::BusModel model;
    sim::VirtualClock clock;
    sim::InProcessMaster master{model, clock};
    std::unique_ptr<ms::BusLink> link = ms::LinkOver(ms::LinkKind::Com, &master);
    ms::AppState state;
    QuietHost host;
    ms::Bus bus{state, clock, host};
    ms::Monitor monitor{bus};
};

}  // namespace

int main(int argc, char** argv) {
    const double hours = argc > 1 ? std::atof(argv[1]) : 24;
    bool ok = true;
    const auto begin = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<Worker>> workers;
    for (int b = 0; b < kBuses; ++b) workers.push_back(std::make_unique<Worker>(b + 1));
    std::uint64_t reads = 0, failures = 0;
    for (auto& w : workers) {
        if (!w->monitor.start("").empty()) return 2;
        w->monitor.runUntil(w->clock.nowMs() + static_cast<std::int64_t>(hours * 3600 * 1000));
        std::int64_t sum = 0;
        for (const auto& meter : w->monitor.meters()) {
            sum += meter.lastAnswerMs;
            reads += meter.reads;
            failures += meter.failures;
        }
        const double ratio = sum > 0 ? static_cast<double>(w->monitor.lastRoundMs()) / static_cast<double>(sum) : 0;
        std::printf("bus %2d: last round %d ms, its reads %lld ms, %.3f x (target <= 1.1)\n",
                    static_cast<int>(&w - &workers[0]) + 1, w->monitor.lastRoundMs(), static_cast<long long>(sum), ratio);
        ok = ok && ratio > 0 && ratio <= 1.1;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    const double peakMb = static_cast<double>(PeakRssKb()) / 1024.0;
    std::printf("%d buses x %d meters, %.1f h at 60 s: %llu reads, %llu failed; peak memory %.1f MB (target < 200 MB); "
                "run %.0f s\n",
                kBuses, kMetersPerBus, hours, static_cast<unsigned long long>(reads),
                static_cast<unsigned long long>(failures), peakMb, seconds);
    ok = ok && failures == 0 && peakMb < 200;
    for (auto& w : workers) w->monitor.stop();
    std::printf("%s\n", ok ? "all targets met" : "a target was missed");
    return ok ? 0 : 1;
}
