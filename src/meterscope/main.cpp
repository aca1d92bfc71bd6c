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
    auto window = std::make_unique<ms::TFormMain>(state, paths);
    QObject::connect(window.get(), &ms::TFormMain::formClosed, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    window->show();
    const int rc = QApplication::exec();
    // Destroyed only here, when no operation can be running any more.
    window.reset();
    return rc;
}
