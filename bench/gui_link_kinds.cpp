// A secondary scan of the demo bus at 2400 bps EVEN with the standard answer window over
// each kind of link, in one run: the QD4091's serial side and a level converter on the
// simulator's pseudo-terminal, and Debian's ser2net in front of the converter in raw TCP
// and in RFC 2217 mode. Prints each scan's duration and its ratio to the QD4091's.
// Targets: the converter within 1.05 times, both gateways within 1.15 times; the exit
// status is 1 when a target or a meter is missed.
#include <sys/resource.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <functional>
#include <string>

#include "AppState.h"
#include "Ser2Net.h"
#include "bus/Bus.h"
#include "bus/SteadyClock.h"
#include "link/BusLink.h"
#include "netops/ScanSecondary.h"

namespace {

class QuietHost : public ms::Host {
  public:
    void processMessages() override { QCoreApplication::processEvents(); }
    void appendTrace(const std::string&, ms::TraceColor) override {}
    void setLabel(ms::Label, const std::string&) override {}
    ms::Answer message(ms::MessageKind, const std::string& text, ms::Buttons) override {
        std::fprintf(stderr, "message: %s\n", text.c_str());
        return ms::Answer::Ok;
    }
    void showWaitDialog() override {}
    void hideWaitDialog() override {}
};

struct Result {
    long long ms = -1;
    std::size_t meters = 0;
    double cpuMs = 0;
};

double CpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec * 1000.0 + usage.ru_utime.tv_usec / 1000.0 + usage.ru_stime.tv_sec * 1000.0 +
           usage.ru_stime.tv_usec / 1000.0;
}

// Starts the simulator on the demo bus with `extra`, waits for its port link.
bool StartSim(QProcess& sim, const QString& port, const QStringList& extra) {
    sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sim.setStandardOutputFile(QProcess::nullDevice());
    sim.start(QStringLiteral(METERSCOPE_BIN_DIR "/meterscope-sim"),
              QStringList{"--bus", QStringLiteral(METERSCOPE_SOURCE_DIR "/sim/demo/demo-bus.txt"), "--pty-link", port} +
                  extra);
    for (int i = 0; i < 500 && !QFileInfo::exists(port); ++i) QThread::msleep(10);
    return sim.waitForStarted(5000) && QFileInfo::exists(port);
}

// One scan over the port the caller opened, at 2400 bps EVEN, standard window.
Result Scan(ms::BusLink& link) {
    ms::AppState state;
    state.connected = true;
    state.current = {4, 2};
    state.options.timing.window = ms::AnswerWindow::Standard;
    for (auto& e : state.scanTable) e.enabled = e.baud == 4 && e.parity == 2;
    ms::SteadyClock clock;
    QuietHost host;
    ms::Bus bus(state, clock, host);
    bus.attach(&link);
    bus.InitHardware(4, 2);
    const double cpu = CpuMs();
    const std::int64_t start = clock.nowMs();
    ms::ScanBySecondaryAddress(bus);
    Result r;
    r.ms = clock.nowMs() - start;
    r.cpuMs = CpuMs() - cpu;
    r.meters = state.SlaveList.size();
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir tmp;
    const QString port = tmp.path() + "/bus";
    Result results[4];
    const char* names[4] = {"QD4091 Serial (pty)", "level converter (pty)", "ser2net raw TCP", "ser2net RFC 2217"};

    {
        QProcess sim;
        if (!StartSim(sim, port, {})) return 2;
        ms::LinkFailure failure;
        const auto link = ms::OpenLink({ms::LinkKind::Com, port.toStdString(), {}, 0}, {}, failure);
        if (!link) return 2;
        results[0] = Scan(*link);
        link->close();
        sim.terminate();
        sim.waitForFinished(3000);
    }
    QProcess sim;
    if (!StartSim(sim, port, {"--pty-transparent"})) return 2;
    {
        ms::LinkFailure failure;
        const auto link = ms::OpenLink({ms::LinkKind::Transparent, port.toStdString(), {}, 0}, {}, failure);
        if (!link) return 2;
        results[1] = Scan(*link);
    }
    for (int i = 0; i < 2; ++i) {
        const bool rfc = i == 1;
        mstest::Ser2Net gateway(tmp.path().toStdString(), port.toStdString(),
                                rfc ? mstest::Ser2Net::Mode::Rfc2217 : mstest::Ser2Net::Mode::Raw);
        if (!gateway.started()) {
            std::fprintf(stderr, "%s\n", gateway.error().c_str());
            return 2;
        }
        ms::LinkFailure failure;
        const auto link = ms::OpenLink(
            {rfc ? ms::LinkKind::Rfc2217 : ms::LinkKind::Tcp, {}, "127.0.0.1", gateway.port()}, {}, failure);
        if (!link) {
            std::fprintf(stderr, "%s\n", ms::FailureText(failure).c_str());
            return 2;
        }
        results[2 + i] = Scan(*link);
    }
    sim.terminate();
    sim.waitForFinished(3000);

    const double base = static_cast<double>(results[0].ms);
    const double targets[4] = {1.0, 1.05, 1.15, 1.15};
    bool ok = true;
    std::printf("secondary scan of the demo bus, 2400 bps EVEN, standard answer window\n");
    for (int i = 0; i < 4; ++i) {
        const double ratio = results[i].ms / base;
        const bool met = results[i].meters == 10 && ratio <= targets[i];
        ok = ok && met;
        std::printf("  %-24s %6lld ms  x%.3f  %zu meters  processor %.0f ms%s\n", names[i], results[i].ms, ratio,
                    results[i].meters, results[i].cpuMs, met ? "" : "  MISSED");
    }
    return ok ? 0 : 1;
}
