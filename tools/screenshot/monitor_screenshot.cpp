// Runs the monitor in the real window against a running simulator and saves a picture of
// the monitor window:
//   monitor-screenshot PORT BUS-FILE OUT.png [SECONDS]
// PORT is the simulator's pseudo-terminal, BUS-FILE its bus description (the meters at
// 2400 bps EVEN named first in it are watched, three of them, by identification number),
// SECONDS how long the monitor runs before the picture (default 90).
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTableView>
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
#include "monitor/MonitorFeature.h"
#include "monitor/MonitorWindow.h"
#include "sim/BusModel.h"

namespace {

void RunEventLoop(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: monitor-screenshot PORT BUS-FILE OUT.png [SECONDS]\n");
        return 2;
    }
    const QString port = QString::fromLocal8Bit(argv[1]);
    const QString out = QString::fromLocal8Bit(argv[3]);
    const int seconds = argc > 4 ? std::atoi(argv[4]) : 90;
    sim::BusModel bus;
    if (const std::string error = bus.loadFile(argv[2]); !error.empty()) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }

    QTemporaryDir tmp;
    ms::AppState state;
    auto window = std::make_unique<ms::TFormMain>(state, ms::AppPaths::fromProgramFolder(tmp.path() + "/program/"));
    window->setPrompter(std::make_unique<ms::ScriptedPrompter>());
    window->show();
    window->action("Connection")->setEnabled(true);
    QTimer::singleShot(0, window.get(), [&] {
        auto& dialog = window->feature<ms::LinkFeature>()->dialog();
        dialog.findChild<QComboBox*>("ComList")->setEditText(port);
        dialog.findChild<QComboBox*>("AnswerWindow")->setCurrentText("Standard (EN 13757-2)");
        dialog.setOrderCell(3, 4, true);
        dialog.findChild<QPushButton*>("Button1")->click();
        if (dialog.isVisible()) dialog.reject();
    });
    window->action("Connect...")->trigger();
    if (!state.connected) {
        std::fprintf(stderr, "could not connect to %s\n", argv[1]);
        return 2;
    }

    auto* feature = window->feature<ms::MonitorFeature>();
    ms::Monitor& monitor = feature->monitor();
    int meters = 0;
    for (const auto& s : bus.slaves) {
        if (s.baud != 4 || s.parity != 2 || meters == 3) continue;
        ms::TSlaveM_bus slave;
        slave.Primary_Addresss = static_cast<std::uint16_t>(s.primary);
        slave.Secondary_Addresss = s.id;
        slave.BaudRate = s.baud;
        slave.parity = s.parity;
        if (monitor.addMeter(ms::MonitorTargetOf(slave))) ++meters;
    }
    ms::MonitorWindow& w = feature->window();
    w.setLogChooser([&](QWidget*) { return tmp.filePath("monitor.csv"); });
    w.intervalBox()->setValue(3);
    w.resize(1200, 980);
    w.show();
    w.StartClick();
    // Once the first round has shown the records: tick the first meter's records that
    // change (the ones the bus file varies), up to three units.
    QElapsedTimer clock;
    clock.start();
    while (monitor.meters().empty() || monitor.meters()[0].records.empty()) {
        RunEventLoop(100);
        if (clock.elapsed() > 60000) return 2;
    }
    const auto& first = bus.slaves.front();
    QAbstractItemModel* records = w.recordsTable()->model();
    for (const auto& v : first.variations)
        if (v.record < records->rowCount()) records->setData(records->index(v.record, 0), Qt::Checked, Qt::CheckStateRole);
    RunEventLoop(seconds * 1000);

    QPixmap picture;
    if (QScreen* screen = w.screen(); screen && QGuiApplication::platformName() == "xcb")
        picture = screen->grabWindow(w.winId());
    if (picture.isNull()) picture = w.grab();
    const bool saved = picture.save(out, "PNG");
    w.StopClick();
    std::printf("%s: %d meters, %llu reads of the first, %s\n", saved ? "saved" : "NOT saved", meters,
                static_cast<unsigned long long>(monitor.meters()[0].reads), out.toLocal8Bit().constData());
    return saved ? 0 : 1;
}
