// Meterscope: start the application, create the main window, run the message loop.
#include <QApplication>
#include <memory>

#include "AppState.h"
#include "app/AppPaths.h"
#include "app/FormMain.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("QS4091");
    // The window decides when the program ends: after its close sequence, not when the
    // last window happens to disappear (the wait dialog may still be up).
    QApplication::setQuitOnLastWindowClosed(false);

    const ms::AppPaths paths = ms::AppPaths::fromProgramFolder(QCoreApplication::applicationDirPath());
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
