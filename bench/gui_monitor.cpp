// The monitor in the real window against the simulator program on the demo bus (the ten
// meters at 2400 bps EVEN, read by identification number, standard answer window, the
// QD4091's serial side on the simulator's pseudo-terminal), in real time:
//  1. the ten reads made one after another as the list's read does them, against one
//     monitor round of the same ten meters (target: the round takes no longer, 2 % for
//     the scheduler's jitter);
//  2. the processor time of the whole program while the monitor waits between rounds
//     (target: at most 1 % of a core).
// Prints the figures; exit status 1 when a target is missed.
#include <sys/resource.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <memory>

#include "AppState.h"
#include "app/AppPaths.h"
#include "app/FormMain.h"
#include "app/Prompter.h"
#include "dialogs/FormTCP.h"
#include "link/LinkFeature.h"
#include "monitor/MonitorFeature.h"
#include "monitor/MonitorWindow.h"
#include "netops/ReadSlave.h"
#include "sim/BusModel.h"

namespace {

double CpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec * 1000.0 + usage.ru_utime.tv_usec / 1000.0 + usage.ru_stime.tv_sec * 1000.0 +
           usage.ru_stime.tv_usec / 1000.0;
}

// Runs the event loop for ms milliseconds, as the program idles.
void RunEventLoop(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool WaitFor(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) RunEventLoop(20);
    return done();
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir tmp;
    const QString busFile = QStringLiteral(METERSCOPE_SOURCE_DIR "/sim/demo/demo-bus.txt");
    sim::BusModel demo;
    if (!demo.loadFile(busFile.toStdString()).empty()) return 2;
    const QString port = tmp.path() + "/bus";
    QProcess sim;
    sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sim.setStandardOutputFile(QProcess::nullDevice());
    sim.start(QStringLiteral(METERSCOPE_BIN_DIR "/meterscope-sim"), {"--bus", busFile, "--pty-link", port});
    for (int i = 0; i < 500 && !QFileInfo::exists(port); ++i) QThread::msleep(10);
    if (!QFileInfo::exists(port)) return 2;

    ms::AppState state;
    auto window = std::make_unique<ms::TFormMain>(state, ms::AppPaths::fromProgramFolder(tmp.path() + "/program/"));
    window->setPrompter(std::make_unique<ms::ScriptedPrompter>());
    window->show();
    window->action("Connection")->setEnabled(true);
    QTimer::singleShot(0, window.get(), [&] {
        auto& dialog = window->feature<ms::LinkFeature>()->dialog();
        dialog.findChild<QComboBox*>("ComList")->setEditText(port);
        dialog.findChild<QComboBox*>("AnswerWindow")->setCurrentText("Standard (EN 13757-2)");
        for (int r = 1; r <= 8; ++r)
            for (int c = 1; c <= 3; ++c) dialog.setOrderCell(c, r, false);
        dialog.setOrderCell(3, 4, true);
        dialog.findChild<QPushButton*>("Button1")->click();
        if (dialog.isVisible()) dialog.reject();
    });
    window->action("Connect...")->trigger();
    if (!state.connected) return 2;

    // The ten meters at 2400 bps EVEN, each read once alone.
    auto* feature = window->feature<ms::MonitorFeature>();
    ms::Monitor& monitor = feature->monitor();
    ms::Bus& bus = window->bus();
    double alone = 0;
    int meters = 0;
    for (const auto& s : demo.slaves) {
        if (s.baud != 4 || s.parity != 2) continue;
        ms::TSlaveM_bus slave;
        slave.Primary_Addresss = static_cast<std::uint16_t>(s.primary);
        slave.Secondary_Addresss = s.id;
        slave.BaudRate = s.baud;
        slave.parity = s.parity;
        const ms::MonitorTarget target = ms::MonitorTargetOf(slave);
        monitor.addMeter(target);
        ++meters;
        state.operationFlag = true;
        QElapsedTimer t;
        t.start();
        const bool read = target.bySecondary ? ms::ReadSlaveSecondary(bus, slave) : ms::ReadSlavePrimary(bus, slave);
        alone += static_cast<double>(t.nsecsElapsed()) / 1e6;
        state.operationFlag = false;
        if (!read) {
            std::fprintf(stderr, "%s did not answer\n", s.name.c_str());
            return 2;
        }
    }

    ms::MonitorWindow& w = feature->window();
    w.setLogChooser([](QWidget*) { return QStringLiteral("/dev/null"); });
    w.intervalBox()->setValue(60);
    int rounds = 0;
    monitor.onRoundDone = [&] { ++rounds; };
    w.show();
    w.StartClick();
    if (!WaitFor([&] { return rounds >= 1; }, 120000)) return 2;
    const double round = monitor.lastRoundMs();

    // Waiting for the next round: the event loop runs, nothing reads.
    const double cpu0 = CpuMs();
    QElapsedTimer waited;
    waited.start();
    RunEventLoop(20000);
    const double cpu = CpuMs() - cpu0;
    const double wall = static_cast<double>(waited.elapsed());
    const int roundsDuringWait = rounds - 1;
    w.StopClick();

    std::size_t failures = 0;
    for (const auto& m : monitor.meters()) failures += m.failures;
    const double share = 100.0 * cpu / wall;
    const bool roundOk = round <= alone * 1.02 && failures == 0;
    const bool cpuOk = share <= 1.0 && roundsDuringWait == 0;
    std::printf("%d meters at 2400 bps EVEN: reads alone %.0f ms, one monitor round %.0f ms (%+.1f %%; target: "
                "not longer)\n",
                meters, alone, round, 100.0 * (round - alone) / alone);
    std::printf("waiting between rounds: %.0f ms processor time in %.0f ms = %.2f %% of a core (target <= 1 %%)\n",
                cpu, wall, share);
    std::printf("%s\n", roundOk && cpuOk ? "targets met" : "TARGET MISSED");
    window.reset();
    sim.terminate();
    sim.waitForFinished(3000);
    return roundOk && cpuOk ? 0 : 1;
}
