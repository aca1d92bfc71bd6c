// Reads and commands against the protocol floor, on the demo bus over the simulator's
// transparent pseudo-terminal (a level converter at the bus's own rate), in real time:
//  1. meterscope-bus read --id 06855817 (the Kamstrup meter, a 253-byte answer at
//     2400 bps), read --address and send (SND_NKE), each with the standard and the long
//     answer window: the whole command's time (median of three runs) and, from the
//     simulator's log, the span from the first byte sent to the last byte received
//     against the floor: the wire time of every byte at 11 bits, the simulated meters'
//     reaction times and the line's idle time of 11 bit times before every request that
//     follows an answer. Targets: the read by identification number within 1.1 x its
//     floor, and the standard window never slower than the long one.
//  2. libmbus's mbus-serial-request-data on the same bus, when METERSCOPE_LIBMBUS_SOURCE
//     names a libmbus source tree: built in a temporary folder of its own with CMake.
//     Target: meterscope-bus's read at most 0.75 x its time. Without the source only the
//     floor is compared, and the output says so.
//  3. The core's monitor over the same link: one round of every demo meter (found by a
//     secondary scan at 300 N, 2400 E and 9600 E) against the sum of their reads' floors
//     (target: at most 1.15 x), and the interval in force for three meters at a 1 s
//     interval with either window.
// Exit status 1 when a target is missed, 2 when the simulator cannot be started.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "AppState.h"
#include "bus/AnswerTiming.h"
#include "bus/Bus.h"
#include "bus/Codes.h"
#include "bus/Frames.h"
#include "bus/SteadyClock.h"
#include "link/BusLink.h"
#include "netops/Monitor.h"
#include "netops/ReadSlave.h"
#include "netops/ScanSecondary.h"
#include "sim/SimLog.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kMeter = "06855817";

double NowMs() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count() / 1000.0;
}

// Runs a program to its end with standard output to /dev/null; its duration in ms, or
// a negative number when it could not run or failed.
double RunTimed(const std::vector<std::string>& args) {
    const double start = NowMs();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const double ms = NowMs() - start;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -ms;
}

struct Simulator {
    explicit Simulator(const fs::path& dir) : port(dir / "bus"), log(dir / "sim.log") {
        pid = fork();
        if (pid == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            execl(METERSCOPE_BIN_DIR "/meterscope-sim", "meterscope-sim", "--bus",
                  METERSCOPE_SOURCE_DIR "/sim/demo/demo-bus.txt", "--pty-link", port.c_str(), "--pty-transparent",
                  "--log", log.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 500 && !fs::exists(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~Simulator() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    bool ok() const { return fs::exists(port); }
    // The log lines written since the last call.
    std::vector<sim::LogEntry> newEntries() {
        std::ifstream in(log);
        in.seekg(static_cast<std::streamoff>(read_));
        std::vector<sim::LogEntry> out;
        std::string line;
        while (std::getline(in, line)) {
            if (in.eof()) break;  // a line still being written
            sim::LogEntry e;
            if (sim::ParseLogLine(line, e)) out.push_back(std::move(e));
            read_ = static_cast<std::size_t>(in.tellg());
        }
        return out;
    }
    void skip() { newEntries(); }

    fs::path port, log;
    pid_t pid = -1;
    std::size_t read_ = 0;
};

double WireMs(std::size_t bytes, int rate) { return static_cast<double>(bytes) * 11.0 * 1000.0 / rate; }

struct Span {
    double spanMs = 0;   // first byte sent to last byte received
    double floorMs = 0;  // what the bytes, the meters and the idle times need
    int frames = 0;
};

// The bus's part of the exchanges in the entries: each request starts when it is logged
// as received, each answer ends when it is logged as sent. rateOf gives the bus rate of a
// request (by the meter it goes to; the last one's when it names none).
template <typename RateOf>
Span Measure(const std::vector<sim::LogEntry>& entries, RateOf rateOf) {
    Span s;
    std::optional<double> first, last;
    double requestEnd = 0;
    bool afterAnswer = false;
    int rate = 2400;
    for (const auto& e : entries) {
        const double t = static_cast<double>(e.timeMs);
        if (e.direction == sim::Direction::FromPc) {
            rate = rateOf(e.bytes, rate);
            if (!first) first = t;
            const double wire = WireMs(e.bytes.size(), rate);
            s.floorMs += wire + (afterAnswer ? 11.0 * 1000.0 / rate : 0.0);
            requestEnd = t + wire;
            afterAnswer = false;
        } else {
            const double wire = WireMs(e.bytes.size(), rate);
            const double reaction = std::max(0.0, t - wire - requestEnd);
            s.floorMs += reaction + wire;
            last = t;
            afterAnswer = true;
        }
        ++s.frames;
    }
    if (first && last) s.spanMs = *last - *first;
    return s;
}

int FixedRate(const ms::Bytes&, int rate) { return rate; }

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

struct CommandRun {
    double medianMs = 0;
    Span span;
    bool ok = true;
};

CommandRun RunCommand(Simulator& sim, const std::vector<std::string>& args) {
    CommandRun run;
    std::vector<double> times;
    for (int i = 0; i < 3; ++i) {
        sim.skip();
        const double ms = RunTimed(args);
        if (ms < 0) run.ok = false;
        times.push_back(std::abs(ms));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the log's last line
        run.span = Measure(sim.newEntries(), FixedRate);
    }
    run.medianMs = Median(times);
    return run;
}

std::optional<double> LibmbusReadMs(const std::string& port) {
    const char* source = std::getenv("METERSCOPE_LIBMBUS_SOURCE");
    if (!source || !*source) return std::nullopt;
    const fs::path dir = fs::temp_directory_path() / ("meterscope-libmbus-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::copy(source, dir / "src", fs::copy_options::recursive);
    const std::string configure = "cmake -S '" + (dir / "src").string() + "' -B '" + (dir / "build").string() +
                                  "' -DLIBMBUS_BUILD_EXAMPLES=ON -DCMAKE_BUILD_TYPE=Release > /dev/null 2>&1";
    const std::string build = "cmake --build '" + (dir / "build").string() + "' --parallel > /dev/null 2>&1";
    std::optional<double> result;
    if (std::system(configure.c_str()) == 0 && std::system(build.c_str()) == 0) {
        for (const auto& entry : fs::recursive_directory_iterator(dir / "build")) {
            if (entry.path().filename() != "mbus-serial-request-data") continue;
            std::vector<double> times;
            for (int i = 0; i < 3; ++i)
                times.push_back(std::abs(RunTimed({entry.path().string(), "-b", "2400", port, std::string(kMeter) + "FFFFFFFF"})));
            result = Median(times);
            break;
        }
    }
    fs::remove_all(dir);
    return result;
}

}  // namespace

int main() {
    const fs::path dir = fs::temp_directory_path() / ("meterscope-read-timing-" + std::to_string(getpid()));
    fs::create_directories(dir);
    bool ok = true;
    {
        Simulator sim(dir);
        if (!sim.ok()) {
            std::fprintf(stderr, "the simulator did not start\n");
            return 2;
        }
        const std::string bus = METERSCOPE_BIN_DIR "/meterscope-bus";
        const std::string link = "serial:" + sim.port.string();

        // 3 first, in-process: the scan finds the meters and their rates.
        std::vector<ms::TSlaveM_bus> meters;
        std::map<std::string, int> rateById;
        {
            ms::AppState state;
            ms::SteadyClock clock;
            QuietHost host;
            ms::Bus b(state, clock, host);
            ms::LinkFailure failure;
            auto opened = ms::OpenLink({ms::LinkKind::Transparent, sim.port.string(), {}, 0}, {}, failure);
            if (!opened) {
                std::fprintf(stderr, "%s\n", ms::FailureText(failure).c_str());
                return 2;
            }
            b.attach(opened.get());
            state.connected = true;
            state.options.timing.window = ms::AnswerWindow::Standard;
            state.current = {4, 2};
            for (auto& e : state.scanTable)
                e.enabled = (e.baud == 1 && e.parity == 0) || (e.baud == 4 && e.parity == 2) || (e.baud == 6 && e.parity == 2);
            ms::ScanBySecondaryAddress(b);
            meters = state.SlaveList;
            for (const auto& m : meters) rateById[ms::PadLeftZeros(m.Secondary_Addresss, 8)] = ms::BaudRateOf(m.BaudRate);
            std::printf("secondary scan at 300 N, 2400 E, 9600 E: %zu meters\n", meters.size());

            const auto rateOf = [&](const ms::Bytes& frame, int previous) {
                const std::string id = ms::SelectedIdText(frame);
                const auto it = rateById.find(id);
                return it != rateById.end() ? it->second : previous;
            };
            // One round of every meter, in the order of their rates.
            std::sort(meters.begin(), meters.end(), [](const auto& x, const auto& y) { return x.BaudRate < y.BaudRate; });
            ms::Monitor monitor(b);
            for (const auto& m : meters)
                monitor.addMeter({true, m.Primary_Addresss, ms::PadLeftZeros(m.Secondary_Addresss, 8), m.BaudRate, m.parity});
            monitor.setTelegramLimit(10);
            monitor.setIntervalMs(1);
            if (!monitor.start("").empty()) return 2;
            monitor.runRound();  // the first round sets each rate from scratch
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            sim.skip();
            monitor.runRound();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            const Span floor = Measure(sim.newEntries(), rateOf);
            const double ratio = floor.floorMs > 0 ? monitor.lastRoundMs() / floor.floorMs : 0;
            std::printf("monitor round of %zu meters: %d ms, sum of their reads' floors %.0f ms, ratio %.3f (target <= 1.15)\n",
                        meters.size(), monitor.lastRoundMs(), floor.floorMs, ratio);
            ok = ok && ratio > 0 && ratio <= 1.15;
            monitor.stop();

            // Three meters at 2400 bps, 1 s interval, either window.
            std::vector<ms::TSlaveM_bus> three;
            for (const auto& m : meters)
                if (m.BaudRate == 4 && three.size() < 3) three.push_back(m);
            int inForce[2] = {0, 0};
            for (int w = 0; w < 2; ++w) {
                state.options.timing.window = w == 0 ? ms::AnswerWindow::Standard : ms::AnswerWindow::Long;
                ms::Monitor m3(b);
                for (const auto& m : three)
                    m3.addMeter({true, m.Primary_Addresss, ms::PadLeftZeros(m.Secondary_Addresss, 8), m.BaudRate, m.parity});
                m3.setIntervalMs(1000);
                if (!m3.start("").empty()) return 2;
                m3.runRound();
                m3.runRound();
                inForce[w] = m3.effectiveIntervalMs();
                m3.stop();
            }
            std::printf("interval in force, %zu meters at 1 s: standard %.1f s, long %.1f s\n", three.size(),
                        inForce[0] / 1000.0, inForce[1] / 1000.0);
            ok = ok && inForce[0] <= inForce[1];
            b.attach(nullptr);
            opened->close();
        }

        std::string primary;
        for (const auto& m : meters)
            if (ms::PadLeftZeros(m.Secondary_Addresss, 8) == kMeter) primary = std::to_string(m.Primary_Addresss);
        if (primary.empty()) {
            std::fprintf(stderr, "the scan did not find meter %s\n", kMeter);
            return 2;
        }
        struct Operation {
            const char* name;
            std::vector<std::string> args;
        };
        const std::vector<Operation> operations = {
            {"read --id", {bus, "read", "--link", link, "--id", kMeter}},
            {"read --address", {bus, "read", "--link", link, "--address", primary}},
            {"send SND_NKE", {bus, "send", "10 40 " + primary + " 16", "--link", link}},
        };
        std::printf("\n%-16s %-9s %10s %10s %10s %7s\n", "operation", "window", "command", "bus span", "floor", "ratio");
        double standardRead = 0;
        for (const auto& op : operations) {
            double standardMs = 0;
            for (const char* window : {"standard", "long"}) {
                auto args = op.args;
                if (op.name == std::string("send SND_NKE")) {
                    // The checksum of SND_NKE to the address.
                    const int a = std::stoi(primary);
                    char frame[32];
                    std::snprintf(frame, sizeof frame, "10 40 %02X %02X 16", a, (0x40 + a) & 0xFF);
                    args[2] = frame;
                }
                args.insert(args.end(), {"--window", window});
                const CommandRun run = RunCommand(sim, args);
                const double ratio = run.span.floorMs > 0 ? run.span.spanMs / run.span.floorMs : 0;
                std::printf("%-16s %-9s %8.0f ms %7.0f ms %7.0f ms %7.3f%s\n", op.name, window, run.medianMs,
                            run.span.spanMs, run.span.floorMs, ratio, run.ok ? "" : "  (failed)");
                ok = ok && run.ok;
                if (window == std::string("standard")) {
                    standardMs = run.medianMs;
                    if (op.name == std::string("read --id")) {
                        standardRead = run.medianMs;
                        ok = ok && ratio <= 1.1;
                    }
                } else if (standardMs > run.medianMs) {
                    std::printf("  the standard window is slower than the long one\n");
                    ok = false;
                }
            }
        }
        if (const auto libmbus = LibmbusReadMs(sim.port.string())) {
            const double ratio = standardRead / *libmbus;
            std::printf("\nlibmbus mbus-serial-request-data: %.0f ms; meterscope-bus read --id %.0f ms, ratio %.2f (target <= 0.75)\n",
                        *libmbus, standardRead, ratio);
            ok = ok && ratio <= 0.75;
        } else {
            std::printf("\nlibmbus: not compared (set METERSCOPE_LIBMBUS_SOURCE to a libmbus source tree to build and run "
                        "its mbus-serial-request-data); the read is compared with its floor only\n");
        }
    }
    fs::remove_all(dir);
    std::printf("%s\n", ok ? "all targets met" : "a target was missed");
    return ok ? 0 : 1;
}
