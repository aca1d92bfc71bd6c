// A day of the sniffer on a fully loaded 9600 bps bus, in the shown main window: the
// simulator's second master polls ten meters that answer with the demo's Kamstrup
// telegram (253 bytes), 5 ms of silence after each exchange, the gap selector at 2 ms so
// that every frame is a line of its own; the core's sniff loop on the virtual clock hands
// every line through the window's host to its trace pane, as in a user's run.
// 24 hours of sound answers: every answer is shown and the newest ones are kept as slaves
// (at most kSniffedSlavesKept). Peak resident memory of the process (target < 300 MB);
// the pane must hold every line written.
// usage: bench_gui_sniffer_day [HOURS (default 24)]
#include <malloc.h>
#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "BenchSupport.h"
#include "AppState.h"
#include "DayRun.h"
#include "app/AppPaths.h"
#include "app/FormMain.h"
#include "app/Prompter.h"
#include "bus/Bus.h"
#include "netops/Sniffer.h"
#include "sim/ListeningBus.h"
#include "sim/VirtualClock.h"
#include "trace/TraceFeature.h"
#include "trace/TracePane.h"

namespace {

constexpr int kGapMs = 2;
constexpr int kPauseMs = 5;

struct Run {
    long long written = 0;  // lines written
    double charactersPerSecond = 0;  // of bus time
    int inPane = 0;
    std::size_t kept = 0;  // slaves the sniffer kept
    double seconds = 0;
    double slavesMb = 0;  // memory the slaves kept take
};

double HeapInUseMb() {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd) / (1 << 20);
}

Run Listen(ms::TFormMain& window, double hours) {
    sim::BusModel model;
    LoadKamstrupMeters(model, "9600", "");
    ms::AppState& state = window.state();
    ms::TracePane* pane = window.feature<ms::TraceFeature>()->pane();
    pane->clearAll();

    sim::VirtualClock clock;
    sim::ListeningBus hardware(model, clock, kPauseMs);
    std::unique_ptr<ms::BusLink> link = ms::LinkOver(ms::LinkKind::Com, &hardware);
    CountingHost host(window.host());
    // Listening ends at a clock time; the simulator does not remember every frame.
    const std::int64_t endMs = clock.nowMs() + static_cast<std::int64_t>(hours * 3600 * 1000);
    host.onMessages = [&] {
        if (clock.nowMs() >= endMs) state.snifferFlag = false;
        if (hardware.heard().size() > 4096) hardware.clearLog();
    };
    ms::Bus bus(state, clock, host);
    bus.attach(link.get());
    state.connected = true;
    state.current = {6, 2};
    ms::SnifferWindow hooks;
    hooks.gapMs = [] { return kGapMs; };

    QElapsedTimer timer;
    timer.start();
    hardware.start();
    state.snifferFlag = true;
    ms::SniffLoop(bus, hooks);
    pane->syncView();
    QApplication::processEvents();

    Run run;
    run.seconds = static_cast<double>(timer.elapsed()) / 1000.0;
    run.written = host.lines;
    run.charactersPerSecond = static_cast<double>(host.characters) / (hours * 3600);
    run.inPane = pane->lineCount();
    run.kept = state.SlaveList.size();
    const double withSlaves = HeapInUseMb();
    state.SlaveList.clear();
    state.SlaveList.shrink_to_fit();
    run.slavesMb = withSlaves - HeapInUseMb();
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const double hours = argc > 1 ? std::atof(argv[1]) : 24;
    QTemporaryDir tmp;
    ms::AppState state;
    ms::TFormMain window(state, ms::AppPaths::fromFolders(tmp.filePath("program"), tmp.filePath("data")));
    window.setPrompter(std::make_unique<ms::ScriptedPrompter>());
    window.show();
    for (int i = 0; i < 10; ++i) app.processEvents();

    const Run day = Listen(window, hours);
    const double peakMb = static_cast<double>(PeakRssKb()) / 1024.0;
    const QString spill = window.feature<ms::TraceFeature>()->pane()->spillFileName();
    std::printf("sniffer, %.1f h of a fully loaded 9600 bps bus: %lld lines written, %d in the pane (%.0f "
                "characters a second), spill file %.0f MB, %zu answers kept as slaves (%.1f MB); run %.0f s\n",
                hours, day.written, day.inPane, day.charactersPerSecond,
                spill.isEmpty() ? 0.0 : static_cast<double>(QFileInfo(spill).size()) / 1e6, day.kept, day.slavesMb,
                day.seconds);
    std::printf("peak resident memory %.0f MB (target < 300 MB)\n", peakMb);

    const bool ok = peakMb < 300 && day.written > 0 && day.written == day.inPane &&
                    day.kept <= ms::kSniffedSlavesKept;
    std::printf("%s\n", ok ? "targets met" : "TARGET MISSED");
    return ok ? 0 : 1;
}
