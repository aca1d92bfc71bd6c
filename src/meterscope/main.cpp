// Meterscope: start the application, create the main window, run the message loop.
#include <QApplication>
#include <cstdio>
#include <cstring>
#include <memory>

#include "AppState.h"
#include "app/AppIcon.h"
#include "app/AppPaths.h"
#include "app/FormMain.h"
#include "project/ConfigExport.h"

namespace {

constexpr const char* kHelp =
    "Usage: Meterscope [--help] [--version] [Qt options]\n"
    "\n"
    "M-Bus analyzer and scanner: scans, reads and configures the meters of an M-Bus\n"
    "network through a master on a serial port or reached over UDP, a level converter\n"
    "on a serial port, or a TCP gateway (raw or RFC 2217).\n"
    "\n"
    "  --help       show this text and end\n"
    "  --version    show the program's version and end\n"
    "\n"
    "Environment:\n"
    "  METERSCOPE_PORT_DIR    a folder whose links are offered as serial ports\n"
    "  METERSCOPE_SWITCH_MS   the master's switch allowance in ms (default 200, 20 on a\n"
    "                         pseudo-terminal)\n"
    "  METERSCOPE_LATENCY_MS  the serial adapter's latency allowance in ms (default 100,\n"
    "                         10 on a pseudo-terminal, 30 for a TCP gateway, which also\n"
    "                         gets its measured round trip)\n"
    "  METERSCOPE_UDP_BIND    the local IPv4 address the UDP link binds (default: all)\n"
    "  METERSCOPE_UDP_PORT    the UDP port on both ends (default: 502)\n"
    "\n"
    "Run from a build folder, the settings, MASTER and BANK live beside the program;\n"
    "installed, they live in the user's data folder (~/.local/share/meterscope).\n";

// --help and --version answer on standard output without opening a window (and without
// needing a display). Returns -1 when the program is to start normally.
int answerCommandLine(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("Meterscope %.*s\n", static_cast<int>(ms::kProgramVersion.size()),
                        ms::kProgramVersion.data());
            return 0;
        }
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (const int rc = answerCommandLine(argc, argv); rc >= 0) return rc;
    QApplication app(argc, argv);
    QApplication::setApplicationName("QS4091");
    QApplication::setDesktopFileName("org.meterscope.Meterscope");
    QApplication::setWindowIcon(ms::appIcon());
    // The window decides when the program ends: after its close sequence, not when the
    // last window happens to disappear (the wait dialog may still be up).
    QApplication::setQuitOnLastWindowClosed(false);

    const ms::AppPaths paths =
        ms::AppPaths::fromProgramFolder(QCoreApplication::applicationDirPath());
    ms::AppState state;
    // The standard answer timing's allowances, for masters and adapters slower than usual.
    bool ok = false;
    if (const int ms = qEnvironmentVariableIntValue("METERSCOPE_SWITCH_MS", &ok); ok && ms >= 0)
        state.options.timing.hardwareSwitchMs = ms;
    if (const int ms = qEnvironmentVariableIntValue("METERSCOPE_LATENCY_MS", &ok); ok && ms >= 0)
        state.options.timing.serialLatencyMs = ms;
    auto window = std::make_unique<ms::TFormMain>(state, paths);
    QObject::connect(window.get(), &ms::TFormMain::formClosed, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    window->show();
    const int rc = QApplication::exec();
    // Destroyed only here, when no operation can be running any more.
    window.reset();
    return rc;
}
