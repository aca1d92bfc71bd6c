// The two answer timings in real time, through the program's serial link and the
// simulator program's pseudo-terminal:
//   secondary scan of the demo bus at 2400 bps EVEN (ten meters answer there), with the
//   standard and the long timing, against the standard timing's protocol floor;
//   primary scan of an empty bus at 2400 bps, addresses 0 to 250, standard timing;
//   turnaround: what the simulator as master adds to an exchange beyond the bus's own
//   time, over the pseudo-terminal (first byte) and over UDP on loopback (the datagram
//   with the whole answer): median and largest of 50 REQ_UD2 exchanges.
// usage: bench_gui_answer_window [secondary-standard|secondary-long|primary-standard|
//                                 turnaround]...
// (no argument: all four; the long secondary scan takes about a minute and a half).
// The standard timing's allowances are those of a pseudo-terminal; METERSCOPE_LATENCY_MS
// and METERSCOPE_SWITCH_MS set others (100 and 200 are a serial device's).
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QUdpSocket>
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
#include "bus/SteadyClock.h"
#include "bus/Bus.h"
#include "bus/Frames.h"
#include "link/BusLink.h"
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

// The simulator program with its pseudo-terminal in a folder of its own, and the
// program's serial link to it; both end with the object.
class Simulator {
public:
    explicit Simulator(QStringList args) {
        args << "--pty-link" << port_;
        sim_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        sim_.start(QStringLiteral(METERSCOPE_BIN_DIR "/meterscope-sim"), args);
        for (int i = 0; i < 500 && !QFileInfo::exists(port_); ++i) QThread::msleep(10);
        ms::LinkFailure failure;
        if (sim_.waitForStarted(5000))
            link = ms::OpenLink({ms::LinkKind::Com, port_.toStdString(), {}, 0}, {}, failure);
        ok_ = link != nullptr;
        if (!ok_) std::fprintf(stderr, "cannot reach the simulator at %s\n", qPrintable(port_));
    }
    ~Simulator() {
        if (link) link->close();
        sim_.terminate();
        sim_.waitForFinished(3000);
    }
    bool ok() const { return ok_; }

    std::unique_ptr<ms::BusLink> link;

private:
    QTemporaryDir dir_;
    QString port_ = dir_.path() + "/bus-pty";
    QProcess sim_;
    bool ok_ = false;
};

struct Run {
    int requests = 0;
    std::int64_t ms = 0;
    std::size_t found = 0;
    double floorMs = 0;
    int latencyMs = -1;  // the standard timing's allowances
    int switchMs = -1;
};

Run Scan(const QString& busFile, bool secondary, ms::AnswerWindow window) {
    QStringList args;
    if (!busFile.isEmpty()) args << "--bus" << busFile;
    Simulator sim(args);
    ms::BusLink& link = *sim.link;
    Run run;
    if (!sim.ok()) return run;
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
    bus.attach(&link);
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
    if (window == ms::AnswerWindow::Standard) {
        run.latencyMs = ms::SerialLatencyMs(state.options.timing, link.stream()->deviceKind());
        run.switchMs = bus.afterHardwareSettingMs();
    }
    return run;
}

// One meter answering after the least reaction time, 11 bit times.
constexpr const char* kQuickMeter = R"([slave]
primary = 1
id = 11111111
baud = 2400
parity = even
reaction = 11 bits
telegram = 04 06 39 30 00 00
)";

double BusMs(int bits) { return bits * 1000.0 / 2400; }

void ReportTurnaround(const char* what, std::vector<double> excess) {
    if (excess.empty()) {
        std::printf("%-34s no answers\n", what);
        return;
    }
    std::sort(excess.begin(), excess.end());
    std::printf("%-34s median %5.1f ms  largest %5.1f ms  (%zu exchanges)\n", what,
                excess[excess.size() / 2], excess.back(), excess.size());
}

void Turnaround() {
    QTemporaryDir tmp;
    QFile bus(tmp.path() + "/bus.txt");
    if (!bus.open(QIODevice::WriteOnly) || bus.write(kQuickMeter) < 0) return;
    bus.close();
    const quint16 udpPort = static_cast<quint16>(20000 + QCoreApplication::applicationPid() % 20000);
    Simulator sim({"--bus", bus.fileName(), "--udp", QStringLiteral("127.0.0.1:%1").arg(udpPort),
                   "--udp-peer", "127.0.0.1"});
    if (!sim.ok()) return;
    ms::ByteStream& link = *sim.link->stream();
    const ms::Bytes request = ms::ReqUd2(1);
    const int requestBits = static_cast<int>(request.size()) * 11;
    constexpr int kExchanges = 50;

    // Serial: the first byte is due after the request, 11 bit times of reaction and its
    // own 11 bit times.
    std::vector<double> serial;
    for (int i = 0; i < kExchanges; ++i) {
        link.discardInput();
        QElapsedTimer t;
        t.start();
        link.write(request.data(), static_cast<int>(request.size()));
        while (link.bytesWaiting() == 0 && t.elapsed() < 2000) link.waitForInput(1);
        if (link.bytesWaiting() > 0)
            serial.push_back(t.nsecsElapsed() / 1e6 - BusMs(requestBits + 22));
        QThread::msleep(200);  // the rest of the answer
    }
    ReportTurnaround("turnaround, pseudo-terminal", serial);

    // UDP: the whole answer is due after the request, the reaction and its wire time.
    QUdpSocket socket;
    socket.bind(QHostAddress::LocalHost, 0);
    std::vector<double> udp;
    for (int i = 0; i < kExchanges; ++i) {
        QElapsedTimer t;
        t.start();
        socket.writeDatagram(reinterpret_cast<const char*>(request.data()),
                             static_cast<qint64>(request.size()), QHostAddress::LocalHost, udpPort);
        if (!socket.waitForReadyRead(2000)) continue;
        const double ms = t.nsecsElapsed() / 1e6;
        const QByteArray answer = socket.receiveDatagram().data();
        udp.push_back(ms - BusMs(requestBits + 11 + static_cast<int>(answer.size()) * 11));
    }
    ReportTurnaround("turnaround, UDP loopback", udp);
}

void Report(const char* what, const Run& r) {
    std::printf("%-34s %6.1f s  found %2zu  requests %3d  floor %5.1f s  ratio %.2f", what,
                r.ms / 1000.0, r.found, r.requests, r.floorMs / 1000.0, r.ms / r.floorMs);
    if (r.latencyMs >= 0) std::printf("  (latency %d ms, switch %d ms)", r.latencyMs, r.switchMs);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::vector<std::string> runs(argv + 1, argv + argc);
    if (runs.empty()) runs = {"secondary-standard", "secondary-long", "primary-standard", "turnaround"};
    const QString demoBus = QStringLiteral(METERSCOPE_SOURCE_DIR "/sim/demo/demo-bus.txt");
    for (const std::string& r : runs) {
        if (r == "secondary-standard")
            Report("secondary scan, demo bus, standard", Scan(demoBus, true, ms::AnswerWindow::Standard));
        else if (r == "secondary-long")
            Report("secondary scan, demo bus, long", Scan(demoBus, true, ms::AnswerWindow::Long));
        else if (r == "primary-standard")
            Report("primary scan, empty bus, standard", Scan({}, false, ms::AnswerWindow::Standard));
        else if (r == "turnaround")
            Turnaround();
        else
            std::fprintf(stderr, "unknown run %s\n", r.c_str());
    }
    return 0;
}
