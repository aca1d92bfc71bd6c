// The two answer timings in real time, through the program's serial link and the
// simulator program's pseudo-terminal:
//   secondary scan of the demo bus at 2400 bps EVEN (ten meters answer there), with the
//   standard and the long timing, against the standard timing's protocol floor;
//   primary scan of an empty bus at 2400 bps, addresses 0 to 250, standard timing.
// usage: bench_gui_answer_window [secondary-standard|secondary-long|primary-standard]...
// (no argument: all three; the long secondary scan takes about a minute and a half).
// The standard timing's allowances are those of a pseudo-terminal; METERSCOPE_LATENCY_MS
// and METERSCOPE_SWITCH_MS set others (100 and 200 are a serial device's).
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "AppState.h"
#include "app/SteadyClock.h"
#include "bus/Bus.h"
#include "link/QtSerialLink.h"
#include "netops/ScanPrimary.h"
#include "netops/ScanSecondary.h"

namespace {

constexpr std::uint8_t k2400 = 4;

// Counts requests and adds up the protocol floor of the standard timing: a request's
// wire time, then at least 330 bit times + 50 ms in which any meter may still start its
// answer, or an answer starting at the earliest (11 bit times) and its wire time if that
// ends later. No latency, no pause after the hardware setting.
class CountingHost : public ms::Host {
public:
    void processMessages() override { QCoreApplication::processEvents(); }
    void appendTrace(const std::string& text, ms::TraceColor) override {
        if (text.rfind("Tx: ", 0) == 0) {
            closeExchange();
            ++requests;
            requestBits = Bytes(text) * 11;
        } else if (text.rfind("Rx: ", 0) == 0) {
            answerBits += Bytes(text) * 11;
        }
    }
    void setLabel(ms::Label, const std::string&) override {}
    ms::Answer message(ms::MessageKind, const std::string&, ms::Buttons) override { return ms::Answer::Ok; }
    void showWaitDialog() override {}
    void hideWaitDialog() override {}

    double floorMs() {
        closeExchange();
        return floor;
    }

    int requests = 0;

private:
    // "Tx: 10 7B FD 78 16  (comment)": the hex pairs before any comment.
    static int Bytes(const std::string& line) {
        const std::size_t end = std::min(line.find("  ("), line.size());
        return static_cast<int>((end - 3) / 3);
    }
    static double Ms(int bits) { return bits * 1000.0 / 2400; }
    void closeExchange() {
        if (requestBits == 0) return;
        const double window = Ms(330) + 50;
        const double answer = answerBits > 0 ? Ms(11 + answerBits) : 0;
        floor += Ms(requestBits) + std::max(window, answer);
        requestBits = answerBits = 0;
    }

    int requestBits = 0;
    int answerBits = 0;
    double floor = 0;
};

struct Run {
    int requests = 0;
    std::int64_t ms = 0;
    std::size_t found = 0;
    double floorMs = 0;
    int latencyMs = 0;
    int switchMs = 0;
};

Run Scan(const QString& busFile, bool secondary, ms::AnswerWindow window) {
    QTemporaryDir tmp;
    const QString port = tmp.path() + "/bus-pty";
    QProcess sim;
    sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList args{"--pty-link", port};
    if (!busFile.isEmpty()) args << "--bus" << busFile;
    sim.start(QStringLiteral(METERSCOPE_BIN_DIR "/meterscope-sim"), args);
    for (int i = 0; i < 500 && !QFileInfo::exists(port); ++i) QThread::msleep(10);
    ms::QtSerialLink link;
    Run run;
    if (!sim.waitForStarted(5000) || link.open(port) != QSerialPort::NoError) {
        std::fprintf(stderr, "cannot reach the simulator at %s\n", qPrintable(port));
        return run;
    }
    ms::AppState state;
    state.current = {k2400, 2};
    state.options.timing.window = window;
    if (const char* latency = std::getenv("METERSCOPE_LATENCY_MS"))
        state.options.timing.serialLatencyMs = std::atoi(latency);
    if (const char* pause = std::getenv("METERSCOPE_SWITCH_MS"))
        state.options.timing.hardwareSwitchMs = std::atoi(pause);
    ms::SteadyClock clock;
    CountingHost host;
    ms::Bus bus(state, clock, host);
    bus.setSerialPort(&link);
    state.operationFlag = true;
    const std::int64_t start = clock.nowMs();
    if (secondary)
        ms::ScanSecondary(bus);
    else
        ms::ScanPrimary(bus);
    run.ms = clock.nowMs() - start;
    run.found = state.SlaveList.size();
    run.requests = host.requests;
    run.floorMs = host.floorMs();
    run.latencyMs = ms::SerialLatencyMs(state.options.timing, link.deviceKind());
    run.switchMs = bus.afterHardwareSettingMs();
    link.close();
    sim.terminate();
    sim.waitForFinished(3000);
    return run;
}

void Report(const char* what, const Run& r) {
    std::printf(
        "%-34s %6.1f s  found %2zu  requests %3d  floor %5.1f s  ratio %.2f  (latency %d ms, switch %d ms)\n",
        what, r.ms / 1000.0, r.found, r.requests, r.floorMs / 1000.0, r.ms / r.floorMs, r.latencyMs,
        r.switchMs);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::vector<std::string> runs(argv + 1, argv + argc);
    if (runs.empty()) runs = {"secondary-standard", "secondary-long", "primary-standard"};
    const QString demoBus = QStringLiteral(METERSCOPE_SOURCE_DIR "/sim/demo/demo-bus.txt");
    for (const std::string& r : runs) {
        if (r == "secondary-standard")
            Report("secondary scan, demo bus, standard", Scan(demoBus, true, ms::AnswerWindow::Standard));
        else if (r == "secondary-long")
            Report("secondary scan, demo bus, long", Scan(demoBus, true, ms::AnswerWindow::Long));
        else if (r == "primary-standard")
            Report("primary scan, empty bus, standard", Scan({}, false, ms::AnswerWindow::Standard));
        else
            std::fprintf(stderr, "unknown run %s\n", r.c_str());
    }
    return 0;
}
