// Runs a scan by secondary address in the real main window against a running simulator
// and saves a picture of the window:
//   main-window-screenshot PORT OUT.png
// PORT is the simulator's pseudo-terminal. The window gets a new project "Demo", connects
// with the "Standard (EN 13757-2)" answer window at 300 bps NONE, 2400 bps EVEN and
// 9600 bps EVEN (the rates of the demo bus), scans, selects the first slave and is saved
// as it then shows. Program and data folders are temporary; the icon pictures are taken
// from the "image" folder beside this program when there is one.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QImage>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <memory>

#include "AppState.h"
#include "app/AppPaths.h"
#include "app/FormMain.h"
#include "app/Prompter.h"
#include "dialogs/FormTCP.h"
#include "link/LinkFeature.h"
#include "lists/SlaveListsView.h"
#include "project/NewProjectDialog.h"
#include "project/ProjectLifecycle.h"

namespace {

void RunEventLoop(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void CopyFolder(const QString& from, const QString& to) {
    QDir().mkpath(to);
    for (const QString& f : QDir(from).entryList(QDir::Files)) QFile::copy(from + "/" + f, to + "/" + f);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: main-window-screenshot PORT OUT.png\n");
        return 2;
    }
    const QString port = QString::fromLocal8Bit(argv[1]);
    const QString out = QString::fromLocal8Bit(argv[2]);

    QTemporaryDir tmp;
    const QString program = tmp.filePath("program");
    const QString pictures = QCoreApplication::applicationDirPath() + "/image";
    if (QDir(pictures).exists()) CopyFolder(pictures, program + "/image");
    QDir().mkpath(program);
    ms::AppState state;
    auto window = std::make_unique<ms::TFormMain>(state, ms::AppPaths::fromFolders(program, tmp.filePath("data")));
    window->setPrompter(std::make_unique<ms::ScriptedPrompter>());
    window->resize(1280, 960);
    window->show();

    auto* lifecycle = window->feature<ms::ProjectLifecycle>();
    QTimer::singleShot(0, window.get(), [lifecycle] {
        ms::TFNewProj& dialog = lifecycle->newProjectDialog();
        dialog.findChild<QLineEdit*>("ENProj")->setText("Demo");
        dialog.findChild<QPushButton*>("LbButton1")->click();
        if (dialog.isVisible()) dialog.reject();
    });
    window->action("New Project")->trigger();
    if (state.projectName != "Demo") {
        std::fprintf(stderr, "could not make the project\n");
        return 2;
    }

    QTimer::singleShot(0, window.get(), [&] {
        auto& dialog = window->feature<ms::LinkFeature>()->dialog();
        dialog.findChild<QComboBox*>("ComList")->setEditText(port);
        dialog.findChild<QComboBox*>("AnswerWindow")->setCurrentText("Standard (EN 13757-2)");
        dialog.setOrderCell(1, 1, true);  // 300 bps NONE
        dialog.setOrderCell(3, 4, true);  // 2400 bps EVEN
        dialog.setOrderCell(3, 6, true);  // 9600 bps EVEN
        dialog.findChild<QPushButton*>("Button1")->click();
        if (dialog.isVisible()) dialog.reject();
    });
    window->action("Connect...")->trigger();
    if (!state.connected) {
        std::fprintf(stderr, "could not connect to %s\n", argv[1]);
        return 2;
    }

    // The scan runs to its end inside the trigger.
    window->action("Scan by Secondary Address")->trigger();
    if (state.SlaveList.empty()) {
        std::fprintf(stderr, "the scan found no slave\n");
        return 1;
    }
    QTableWidget* slaves = window->feature<ms::SlaveListsView>()->slaveGrid();
    slaves->setCurrentCell(0, 0);
    RunEventLoop(500);

    QPixmap picture;
    if (QScreen* screen = window->screen(); screen && QGuiApplication::platformName() == "xcb")
        picture = screen->grabWindow(window->winId());
    if (picture.isNull()) picture = window->grab();
    // A palette of 256 colours keeps the text sharp and the file small.
    const QImage image = picture.toImage().convertToFormat(QImage::Format_Indexed8, Qt::AvoidDither);
    const bool saved = image.save(out, "PNG", 9);
    std::printf("%s: %zu slaves, %s\n", saved ? "saved" : "NOT saved", state.SlaveList.size(),
                out.toLocal8Bit().constData());
    return saved ? 0 : 1;
}
