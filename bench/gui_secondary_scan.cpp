// A secondary-address scan of a five-meter bus in real time, through the program's
// serial link and the simulator program's pseudo-terminal. Prints the scan's duration
// against its floor (the waits the scan must make plus the wire time of the answers)
// and the processor time used. Fails when the ratio reaches 1.05.
#include <sys/resource.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <string>

#include "AppState.h"
#include "bus/SteadyClock.h"
#include "bus/Bus.h"
#include "link/BusLink.h"
#include "netops/ScanSecondary.h"

namespace {

constexpr int kBusBaud = 2400;
constexpr const char* kBus = R"(# five meters at 2400 bps EVEN, one per first digit
[slave]
primary = 1
id = 10000001
telegram = 04 13 10 27 00 00
[slave]
primary = 2
id = 20000002
telegram = 04 13 10 27 00 00
[slave]
primary = 3
id = 30000003
telegram = 04 06 39 30 00 00
[slave]
primary = 4
id = 40000004
telegram = 02 5A 2C 01
[slave]
primary = 5
id = 50000005
telegram = 04 13 10 27 00 00
)";

// Counts what the floor is made of from the trace: every request without an answer
// costs the 2000 ms first-byte wait, every answer its wire time and 110 ms of silence;
// the pass starts with a 2000 ms pause.
class CountingHost : public ms::Host {
public:
    void processMessages() override { QCoreApplication::processEvents(); }
    void appendTrace(const std::string& text, ms::TraceColor) override {
        if (text.rfind("Tx: ", 0) == 0) {
            // An acknowledged selection is not traced; the REQ_UD2 to FDh shows it.
            if (pendingRequest && text.rfind("Tx: 10 7B FD", 0) == 0) {
                ++answers;
                answerBytes += 1;
            } else if (pendingRequest) {
                ++unanswered;
            }
            pendingRequest = true;
        } else if (text.rfind("Rx: ", 0) == 0) {
            pendingRequest = false;
            answerBytes += (text.size() - 3) / 3;
            ++answers;
        }
    }
    void setLabel(ms::Label, const std::string&) override {}
    ms::Answer message(ms::MessageKind, const std::string& text, ms::Buttons) override {
        std::fprintf(stderr, "message: %s\n", text.c_str());
        return ms::Answer::Ok;
    }
    void showWaitDialog() override {}
    void hideWaitDialog() override {}

    bool pendingRequest = false;
    int unanswered = 0;
    int answers = 0;
    std::size_t answerBytes = 0;
};

double CpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec * 1000.0 + usage.ru_utime.tv_usec / 1000.0 + usage.ru_stime.tv_sec * 1000.0 +
           usage.ru_stime.tv_usec / 1000.0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir tmp;
    QFile busFile(tmp.path() + "/bus.txt");
    if (!busFile.open(QIODevice::WriteOnly)) return 2;
    busFile.write(kBus);
    busFile.close();
    const QString port = tmp.path() + "/bus-pty";

    QProcess sim;
    sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sim.start(QStringLiteral(METERSCOPE_BIN_DIR "/meterscope-sim"), {"--bus", busFile.fileName(), "--pty-link", port});
    for (int i = 0; i < 500 && !QFileInfo::exists(port); ++i) QThread::msleep(10);
    ms::LinkFailure failure;
    std::unique_ptr<ms::BusLink> link;
    if (sim.waitForStarted(5000)) link = ms::OpenLink({ms::LinkKind::Com, port.toStdString(), {}, 0}, {}, failure);
    if (!link) {
        std::fprintf(stderr, "cannot reach the simulator at %s\n", qPrintable(port));
        return 2;
    }

    ms::AppState state;
    state.current = {4, 2};  // the hardware's power-up setting
    ms::SteadyClock clock;
    CountingHost host;
    ms::Bus bus(state, clock, host);
    bus.attach(link.get());
    state.operationFlag = true;

    const double cpuBefore = CpuMs();
    const std::int64_t start = clock.nowMs();
    const bool found = ms::ScanSecondary(bus);
    const std::int64_t elapsed = clock.nowMs() - start;
    const double cpu = CpuMs() - cpuBefore;
    if (host.pendingRequest) ++host.unanswered;

    const double wireMs = host.answerBytes * 11.0 * 1000.0 / kBusBaud;
    const double floorMs = 2000.0 + host.unanswered * 2000.0 + wireMs + host.answers * 110.0;
    const double ratio = elapsed / floorMs;
    std::printf("secondary scan, 5 meters at 2400 bps over a pseudo-terminal\n");
    std::printf("  slaves found        %zu%s\n", state.SlaveList.size(), found ? "" : " (none)");
    std::printf("  requests unanswered %d, answers %d (%zu bytes)\n", host.unanswered, host.answers,
                host.answerBytes);
    std::printf("  duration            %lld ms\n", static_cast<long long>(elapsed));
    std::printf("  floor               %.0f ms\n", floorMs);
    std::printf("  ratio               %.4f\n", ratio);
    std::printf("  processor time      %.0f ms (%.1f %% of the duration)\n", cpu, 100.0 * cpu / elapsed);

    link->close();
    sim.terminate();
    sim.waitForFinished(3000);
    return state.SlaveList.size() == 5 && ratio < 1.05 ? 0 : 1;
}
