// ShowSlaves on a full bus: 250 slaves with 10 records each (2,500 records, 7,500
// variable-grid rows), the window shown offscreen, default icons from the built image
// folder. Prints the time of the rebuild alone and of the rebuild with the repaint that
// follows it. Target: rebuild under 150 ms.
#include <QApplication>
#include <QElapsedTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "AppState.h"
#include "lists/SlaveListsView.h"

namespace {

std::vector<ms::TSlaveM_bus> FullBus() {
    // A mix of primary VIFs: energy, volume, flow, temperatures, time point, fabrication no.
    const std::uint8_t vifs[] = {0x04, 0x13, 0x3B, 0x5A, 0x5E, 0x61, 0x2B, 0x6D, 0x78, 0x22};
    std::vector<ms::TSlaveM_bus> bus(250);
    for (int j = 0; j < 250; ++j) {
        auto& s = bus[j];
        s.Primary_Addresss = static_cast<std::uint16_t>(j);
        s.Secondary_Addresss = std::to_string(10000000 + j);
        s.Manifacture = 0x1EE6;
        s.Medium = 7;
        s.descmedium = "Water";
        s.BaudRate = 4;
        s.parity = 2;
        for (int r = 0; r < 10; ++r) {
            ms::TstrutturaDato rec;
            rec.DIF = "$04";
            rec.VIF = vifs[r];
            rec.vifvalue = vifs[r];
            rec.datafield = 4;
            rec.descdim = "32 Bit Integer";
            rec.totdati = "01020304";
            rec.dato_A = 0x04030201 + r;
            rec.datagiorno = "01/02/2024";
            rec.tempo = "10:20:30";
            s.Variables.push_back(rec);
        }
    }
    return bus;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    ms::AppState state;
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* slaveHolder = new QWidget;
    auto* variableHolder = new QWidget;
    layout->addWidget(slaveHolder);
    layout->addWidget(variableHolder);
    ms::ListsWiring wiring;
    wiring.programFolder = QStringLiteral(METERSCOPE_BIN_DIR);
    wiring.slaveHolder = slaveHolder;
    wiring.variableHolder = variableHolder;
    ms::SlaveListsView view(state, wiring);
    window.resize(1280, 900);
    window.show();
    QApplication::processEvents();

    constexpr int kRuns = 15;
    std::vector<double> rebuild, withPaint;
    for (int i = 0; i < kRuns; ++i) {
        state.SlaveList = FullBus();  // fresh records: descriptions and icons are filled each time
        QElapsedTimer t;
        t.start();
        view.ShowSlaves(state.SlaveList, 249);
        const double a = t.nsecsElapsed() / 1e6;
        QApplication::processEvents();
        const double b = t.nsecsElapsed() / 1e6;
        rebuild.push_back(a);
        withPaint.push_back(b);
    }
    auto report = [](const char* what, std::vector<double> v) {
        std::sort(v.begin(), v.end());
        std::printf("%-32s min %7.1f ms  median %7.1f ms  max %7.1f ms\n", what, v.front(),
                    v[v.size() / 2], v.back());
        return v[v.size() / 2];
    };
    std::printf("ShowSlaves, 250 slaves, 2500 records, %d runs\n", kRuns);
    const double median = report("rebuild", rebuild);
    report("rebuild + repaint", withPaint);
    std::printf("target: rebuild under 150 ms -> %s\n", median < 150 ? "met" : "NOT met");
    return median < 150 ? 0 : 1;
}
