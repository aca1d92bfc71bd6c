// meterscope-bus against the window: the same secondary scan of the demo bus (2400 bps
// EVEN, standard answer window, the QD4091's serial side on the simulator's
// pseudo-terminal), once through the command-line program and once through the window's
// menu entry, in one run. Prints both durations (target: equal within 2 %) and the
// command-line program's processor time against its duration (target: at most 1 % of a
// core, as it waits most of the time). Exit status 1 when a target is missed.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <memory>

#include "AppState.h"
#include "app/AppPaths.h"
#include "app/FormMain.h"
#include "app/Prompter.h"
#include "dialogs/FormTCP.h"
#include "link/LinkFeature.h"

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir tmp;
    const QString port = tmp.path() + "/bus";
    QProcess sim;
    sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sim.setStandardOutputFile(QProcess::nullDevice());
    sim.start(QStringLiteral(METERSCOPE_BIN_DIR "/meterscope-sim"),
              {"--bus", QStringLiteral(METERSCOPE_SOURCE_DIR "/sim/demo/demo-bus.txt"), "--pty-link", port});
    for (int i = 0; i < 500 && !QFileInfo::exists(port); ++i) QThread::msleep(10);
    if (!QFileInfo::exists(port)) return 2;

    // The command-line program, its own processor time from wait4.
    QElapsedTimer cliTimer;
    cliTimer.start();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        const std::string link = "qd4091-serial:" + port.toStdString();
        execl(METERSCOPE_BIN_DIR "/meterscope-bus", "meterscope-bus", "scan", "secondary", "--link", link.c_str(),
              "--rates", "2400E", "--window", "standard", "--quiet", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const double cliMs = static_cast<double>(cliTimer.elapsed());
    const double cliCpuMs = usage.ru_utime.tv_sec * 1000.0 + usage.ru_utime.tv_usec / 1000.0 +
                            usage.ru_stime.tv_sec * 1000.0 + usage.ru_stime.tv_usec / 1000.0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "meterscope-bus ended with status %d\n", status);
        return 2;
    }

    // The window: "Connect..." as a user fills it, then "Scan by Secondary Address".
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
    QElapsedTimer windowTimer;
    windowTimer.start();
    window->action("Scan by Secondary Address")->trigger();
    const double windowMs = static_cast<double>(windowTimer.elapsed());
    const std::size_t found = state.SlaveList.size();
    window.reset();
    sim.terminate();
    sim.waitForFinished(3000);

    const double difference = (cliMs - windowMs) / windowMs;
    const double cpuShare = cliCpuMs / cliMs;
    std::printf("secondary scan of the demo bus, 2400 bps EVEN, standard window, QD4091 serial on a pty\n");
    std::printf("  meterscope-bus   %.0f ms (including start and connect), processor %.0f ms = %.2f %% of a core\n",
                cliMs, cliCpuMs, 100.0 * cpuShare);
    std::printf("  window           %.0f ms, %zu meters\n", windowMs, found);
    std::printf("  difference       %+.2f %%\n", 100.0 * difference);
    return found == 10 && std::abs(difference) <= 0.02 && cpuShare <= 0.01 ? 0 : 1;
}
