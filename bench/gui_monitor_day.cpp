// A day of the monitor with the trace on, in the shown main window: the core monitor on
// the virtual clock over the in-process simulator, ten meters at 38400 bps EVEN that
// answer with the demo's Kamstrup telegram (253 bytes), read by primary address at a 1 s
// interval in the standard answer window; every trace line goes through the window's
// host into its trace pane, as in a user's run. Then "Save Log" writes the project's
// "Memo_Trace.rtf".
// Prints the peak resident memory of the process (target < 300 MB) with the share of the
// monitor's histories for its charts (every number of every meter, up to 100,000 points
// each), the lines written and held by the pane (must be equal), the size and save time
// of the trace file and that it holds every line; exit status 1 when a target is missed.
// usage: bench_gui_monitor_day [HOURS (default 24)]
#include <sys/resource.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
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
#include "netops/Monitor.h"
#include "sim/InProcessMaster.h"
#include "sim/VirtualClock.h"
#include "trace/TraceFeature.h"
#include "trace/TracePane.h"

namespace {

constexpr std::uint8_t k38400 = 9;
constexpr std::uint8_t kEven = 2;

// Paragraphs of a trace file, read a piece at a time: every line ends in "\par" and a
// line break, and no line's text holds a line break.
long long ParagraphsIn(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return -1;
    const QByteArray mark = "\\par\r\n";
    long long count = 0;
    QByteArray carry;
    while (!f.atEnd()) {
        const QByteArray piece = carry + f.read(1 << 20);
        for (qsizetype at = piece.indexOf(mark); at >= 0; at = piece.indexOf(mark, at + mark.size()))
            ++count;
        carry = piece.right(mark.size() - 1);
    }
    return count;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const double hours = argc > 1 ? std::atof(argv[1]) : 24;
    QTemporaryDir tmp;

    sim::BusModel model;
    LoadKamstrupMeters(model, "38400");

    ms::AppState state;
    ms::TFormMain window(state, ms::AppPaths::fromFolders(tmp.filePath("program"), tmp.filePath("data")));
    window.setPrompter(std::make_unique<ms::ScriptedPrompter>());
    window.show();
    for (int i = 0; i < 10; ++i) app.processEvents();
    ms::TracePane* pane = window.feature<ms::TraceFeature>()->pane();

    sim::VirtualClock clock;
    sim::InProcessMaster master(model, clock);
    std::unique_ptr<ms::BusLink> link = ms::LinkOver(ms::LinkKind::Com, &master);
    CountingHost host(window.host());
    ms::Bus bus(state, clock, host);
    bus.attach(link.get());
    state.connected = true;
    state.current = {k38400, kEven};
    // The standard answer window, with the switching time of a master behind a
    // pseudo-terminal, as the core monitor's benchmark has it.
    state.options.timing.window = ms::AnswerWindow::Standard;
    state.options.timing.hardwareSwitchMs = 20;

    ms::Monitor monitor(bus);
    for (int m = 1; m <= 10; ++m) monitor.addMeter({false, static_cast<std::uint16_t>(m), "", k38400, kEven});
    monitor.setIntervalMs(1000);
    std::uint64_t rounds = 0;
    monitor.onRoundDone = [&] {
        ++rounds;
        master.clearLog();  // the simulator's byte log is not the program's memory
    };
    if (!monitor.start("").empty()) return 2;
    const long long startLines = pane->lineCount();
    QElapsedTimer timer;
    timer.start();
    monitor.runUntil(clock.nowMs() + static_cast<std::int64_t>(hours * 3600 * 1000));
    monitor.stop();
    pane->syncView();
    app.processEvents();
    const double runS = static_cast<double>(timer.elapsed()) / 1000.0;
    std::uint64_t reads = 0, failures = 0;
    std::size_t series = 0, points = 0;
    for (const auto& meter : monitor.meters()) {
        reads += meter.reads;
        failures += meter.failures;
        for (const auto& rec : meter.records) {
            series += rec.series.points().empty() ? 0 : 1;
            points += rec.series.points().size();
        }
    }
    // A deque keeps its points in blocks of 512 bytes.
    const double historiesMb =
        static_cast<double>(points / (512 / sizeof(ms::MonitorPoint)) + 1) * 512 / (1 << 20);

    // "Save Log" into the project's folder.
    state.projectDir = tmp.path().toStdString();
    state.projectName = "Day";
    QDir(tmp.path()).mkpath("Day");
    const QString traceFile = ms::TraceFeature::traceFilePath(state);
    timer.restart();
    window.button("Save Log")->click();
    const double saveS = static_cast<double>(timer.elapsed()) / 1000.0;
    const double peakMb = static_cast<double>(PeakRssKb()) / 1024.0;
    const long long saved = ParagraphsIn(traceFile);
    const QString spill = pane->spillFileName();

    const long long written = startLines + host.lines;
    std::printf("%.1f h of monitor at 1 s, 10 meters x 253-byte answers at 38400 bps: %llu rounds, %llu reads, "
                "%llu failed; run %.0f s\n",
                hours, static_cast<unsigned long long>(rounds), static_cast<unsigned long long>(reads),
                static_cast<unsigned long long>(failures), runS);
    std::printf("trace: %lld lines written, %d in the pane, spill file %.0f MB\n", written, pane->lineCount(),
                spill.isEmpty() ? 0.0 : static_cast<double>(QFileInfo(spill).size()) / 1e6);
    std::printf("Memo_Trace.rtf: %.0f MB, %lld lines, saved in %.1f s\n",
                static_cast<double>(QFileInfo(traceFile).size()) / 1e6, saved, saveS);
    std::printf("peak resident memory %.0f MB (target < 300 MB); of it the monitor's own histories for its "
                "charts, %zu points in %zu series: about %.0f MB, the rest %.0f MB\n",
                peakMb, points, series, historiesMb, peakMb - historiesMb);
    const bool ok = peakMb < 300 && written == pane->lineCount() && saved == written && failures == 0 && reads > 0;
    std::printf("%s\n", ok ? "targets met" : "TARGET MISSED");
    return ok ? 0 : 1;
}
