// The sniffer in real time on the program's serial link and the simulator program's
// pseudo-terminal, in its listener mode.
//   1. Processor time while listening to an idle bus, and to a bus another master polls
//      every 100 ms (target: at most 2 % of one core each).
//   2. Gap accuracy with the selector at 30: answers 20 ms after their request must share
//      its line, exchanges 40 ms apart must not; over 1000 frames.
// usage: bench_gui_sniffer [SECONDS_PER_CPU_RUN (default 60)] [FRAMES (default 1000)]
// Fails when the processor share exceeds 2 % or any frame is grouped wrongly.
#include <sys/resource.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "AppState.h"
#include "bus/SteadyClock.h"
#include "bus/Bus.h"
#include "link/BusLink.h"
#include "netops/Sniffer.h"
#include "sim/SimLog.h"

namespace {

// Meters at 38400 bps answering 11 bits + 20 ms after a request.
constexpr const char* kPolledBus = R"([slave]
primary = 1
id = 10000001
baud = 38400
parity = none
reaction = 11 bits + 20 ms
telegram = 04 13 10 27 00 00
[slave]
primary = 2
id = 20000002
baud = 38400
parity = none
reaction = 11 bits + 20 ms
telegram = 04 06 39 30 00 00 02 5A 2C 01
)";

// Stops listening after a given time; keeps the lines.
class ListeningHost : public ms::Host {
  public:
    ListeningHost(ms::AppState& state, std::int64_t ms) : state_(state), limit_(ms) {
        timer_.start();
    }
    void processMessages() override {
        QCoreApplication::processEvents();
        if (timer_.elapsed() >= limit_) state_.snifferFlag = false;
    }
    void appendTrace(const std::string& text, ms::TraceColor) override { lines.push_back(text); }
    void setLabel(ms::Label, const std::string&) override {}
    ms::Answer message(ms::MessageKind, const std::string&, ms::Buttons) override {
        return ms::Answer::Ok;
    }
    void showWaitDialog() override {}
    void hideWaitDialog() override {}

    std::vector<std::string> lines;

  private:
    ms::AppState& state_;
    std::int64_t limit_;
    QElapsedTimer timer_;
};

double CpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec * 1000.0 + usage.ru_utime.tv_usec / 1000.0 +
           usage.ru_stime.tv_sec * 1000.0 + usage.ru_stime.tv_usec / 1000.0;
}

struct Run {
    std::vector<std::string> lines;
    std::vector<sim::LogEntry> log;
    double cpuMs = 0;
    std::int64_t ms = 0;
};

// Starts the simulator on busText with --listen pauseMs, listens for ms, returns the lines
// and the simulator's log of what it put on the line.
bool Listen(const char* busText, int pauseMs, std::int64_t ms, Run& run) {
    QTemporaryDir tmp;
    QFile busFile(tmp.path() + "/bus.txt");
    if (!busFile.open(QIODevice::WriteOnly)) return false;
    busFile.write(busText);
    busFile.close();
    const QString port = tmp.path() + "/bus-pty";
    const QString logPath = tmp.path() + "/sim.log";
    QProcess sim;
    sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sim.start(QStringLiteral(METERSCOPE_BIN_DIR "/meterscope-sim"),
              {"--bus", busFile.fileName(), "--pty-link", port, "--log", logPath, "--listen",
               QString::number(pauseMs)});
    for (int i = 0; i < 500 && !QFileInfo::exists(port); ++i) QThread::msleep(10);
    ms::LinkFailure failure;
    std::unique_ptr<ms::BusLink> link;
    if (sim.waitForStarted(5000)) link = ms::OpenLink({ms::LinkKind::Com, port.toStdString(), {}, 0}, {}, failure);
    if (!link) {
        std::fprintf(stderr, "cannot reach the simulator at %s\n", qPrintable(port));
        return false;
    }
    ms::AppState state;
    ms::SteadyClock clock;
    ListeningHost host(state, ms);
    ms::Bus bus(state, clock, host);
    bus.attach(link.get());
    ms::SnifferWindow window;
    window.gapMs = [] { return 30; };

    state.snifferFlag = true;
    const double cpuBefore = CpuMs();
    const std::int64_t start = clock.nowMs();
    ms::SniffLoop(bus, window);
    run.ms = clock.nowMs() - start;
    run.cpuMs = CpuMs() - cpuBefore;
    run.lines = std::move(host.lines);
    link->close();
    sim.terminate();
    sim.waitForFinished(3000);
    QFile log(logPath);
    if (!log.open(QIODevice::ReadOnly)) return false;
    for (const QByteArray& line : log.readAll().split('\n')) {
        sim::LogEntry entry;
        if (sim::ParseLogLine(line.toStdString(), entry) && entry.direction == sim::Direction::ToPc)
            run.log.push_back(entry);
    }
    return true;
}

std::string Hex(const ms::Bytes& b) {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (i) s += ' ';
        s += digits[b[i] >> 4];
        s += digits[b[i] & 15];
    }
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    const int frames = argc > 2 ? std::atoi(argv[2]) : 1000;
    bool ok = true;

    std::printf("sniffer over a pseudo-terminal, gap selector at 30 ms\n");
    for (const auto& [name, bus, pause] :
         {std::tuple{"idle bus", "", 100},
          std::tuple{"bus polled every 100 ms", kPolledBus, 100}}) {
        Run run;
        if (!Listen(bus, pause, seconds * 1000LL, run)) return 2;
        const double share = 100.0 * run.cpuMs / static_cast<double>(run.ms);
        std::printf(
            "  %-24s %6lld ms listened, %zu lines, processor %.0f ms = %.2f %% of one core\n", name,
            static_cast<long long>(run.ms), run.lines.size(), run.cpuMs, share);
        ok = ok && share <= 2.0;
    }

    // Each exchange: request, 20 ms, answer, then 40 ms of silence. Two frames a line.
    // The first line may have begun before listening and the last may be cut by the end.
    Run run;
    const std::int64_t exchangeMs = 70;
    if (!Listen(kPolledBus, 40, (frames / 2 + 4) * exchangeMs, run)) return 2;
    std::vector<std::string> expected;
    for (std::size_t i = 0; i + 1 < run.log.size(); i += 2)
        expected.push_back("Tx: " + Hex(run.log[i].bytes) + " " + Hex(run.log[i + 1].bytes));
    // Lines are matched to the expected ones in order; a line that matches none of the
    // next few (merged or split exchanges) and every expected line passed over count as
    // errors, so that one slip does not spoil the rest.
    std::size_t j = 0;
    while (j < expected.size() && (run.lines.size() < 2 || expected[j] != run.lines[1])) ++j;
    const std::size_t firstExpected = j;
    int wrong = 0;
    for (std::size_t i = 1; i + 1 < run.lines.size() && j < expected.size(); ++i) {
        std::size_t k = j;
        while (k + 1 < expected.size() && k < j + 8 && expected[k] != run.lines[i]) ++k;
        if (expected[k] == run.lines[i]) {
            wrong += static_cast<int>(k - j);
            j = k + 1;
            continue;
        }
        ++wrong;
        if (std::getenv("SNIFFER_BENCH_DUMP"))
            std::printf("line %zu: %s\n  expected %s\n", i, run.lines[i].c_str(),
                        expected[j].c_str());
    }
    const int compared = static_cast<int>(j - firstExpected);
    if (compared == 0) wrong = 1;
    std::printf(
        "  gap accuracy             %d exchanges (%d frames) compared, %d grouped wrongly "
        "(error rate %.3f %%)\n",
        compared, 2 * compared, wrong, compared ? 100.0 * wrong / compared : 100.0);
    ok = ok && wrong == 0;
    return ok ? 0 : 1;
}
