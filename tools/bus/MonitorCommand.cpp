#include "MonitorCommand.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <QCoreApplication>

#include "KeyOptions.h"
#include "Session.h"
#include "bus/Codes.h"
#include "crypto/KeyStore.h"
#include "mqtt/BrokerConfig.h"
#include "mqtt/Payloads.h"
#include "mqtt/Publisher.h"
#include "netops/Monitor.h"
#include "netops/MonitorSetup.h"
#include "netops/SlaveCommands.h"
#include "project/ProjectFiles.h"
#include "project/ProjectFolder.h"
#include "text/LocalTime.h"

namespace ms::cli {
namespace {

namespace fs = std::filesystem;

constexpr int kDone = 0, kUsage = 2, kLink = 3, kOutput = 6;
// How often a worker looks at Ctrl+C and SIGTERM between rounds.
constexpr int kStopCheckMs = 200;
constexpr double kMaxIntervalSeconds = 24 * 3600;
// The file with the broker's user name and password (ReadCredentialsFile).
constexpr const char* kCredentialsFileVariable = "METERSCOPE_MQTT_CREDENTIALS";

constexpr const char* kHelp =
    R"(Usage: meterscope-bus monitor --link LINK (--id NNNNNNNN | --address N)... [--rate 2400E]
                          [--link LINK (--id ... | --address ...)...]... [--interval SECONDS]
                          [--window standard|long] [--telegrams N] [--csv FILE] [--json]
                          [--mqtt mqtt://HOST[:PORT]] [--topic PREFIX] [--project DIR]
                          [--keys FILE] [--key HEX] [--trace]

Reads the meters one after another in rounds, a round every --interval seconds (default
10), as the window's monitor does, until Ctrl+C or SIGTERM: then the read under way ends
as STOP ends it, the log is closed, MQTT says "offline", and the exit status is 0.
--id reads a meter by its identification number (up to 8 decimal digits), --address by
its primary address (0 to 250); --rate is the baud rate and parity of the meters that
follow it. Each --link starts a group: the meters after it are read over that link, each
link in a thread of its own, so that a slow bus holds up no other. --telegrams N follows
up to N telegrams of a meter (1 to 100, default 10).

Output, each read as it is made:
  --json          one JSON object a line: the reading {"meter", "time", "header",
                  "records"} as MQTT gets it, or {"meter", "time", "state": "failed",
                  "error"} for a read that failed
  --csv FILE      the monitor's CSV log, as the window writes it (an existing log is
                  appended to)
  --mqtt URL      publishes to the broker (mqtt://HOST[:PORT] or mqtts://HOST[:PORT]):
                  the reading retained on PREFIX/<meter>, PREFIX/status "online" with the
                  last will "offline", Home Assistant discovery configs. The user name and
                  password come from the owner-only file METERSCOPE_MQTT_CREDENTIALS names,
                  or from METERSCOPE_MQTT_USERNAME and METERSCOPE_MQTT_PASSWORD.
  --topic PREFIX  the topics' prefix (default meterscope)
Without any of them, one line per read on standard output.

--project DIR reads the watch list the window saved with the project (Monitor.xml: the
meters, how each is read, the interval, the telegrams per read, the log file) unless
meters are given, over the project's link unless --link is given, and opens encrypted
telegrams with the project's meter keys (MeterKeys.txt). A link that goes away is opened
again after 1 s, then 2, 4 ... up to 60 s, and the run goes on; standard error says so.
--keys FILE and --key HEX decrypt encrypted meters as for read (see meterscope-bus
--help: a key on the command line is seen by other users in the process list, prefer
--keys FILE); with --project its meter keys come on top.
--trace writes every frame and trace line to standard error.

Exit status: 0 ended by Ctrl+C or SIGTERM, 2 usage error (nothing opened), 3 a link could
not be opened, 6 standard output cannot be written.
)";

const std::set<std::string_view> kFlags = {"--json", "--trace"};
const std::set<std::string_view> kValued = {"--link", "--id", "--address", "--rate", "--interval", "--window",
                                            "--telegrams", "--csv", "--mqtt", "--topic", "--project",
                                            "--keys", "--key"};
// Given once at most; --link, --id, --address and --rate may repeat.
const std::set<std::string_view> kOnce = {"--interval", "--window", "--telegrams", "--csv", "--mqtt",
                                          "--topic", "--project", "--json", "--trace", "--keys", "--key"};

// The meters read over one link.
struct Group {
    std::string linkText;  // empty: the project's link
    LinkAddress link;
    std::vector<MonitorTarget> meters;
};

struct Options {
    std::vector<Group> groups;
    std::optional<int> intervalMs, telegrams;
    std::optional<AnswerWindow> window;
    std::string csv, mqtt, topic = mqtt::kDefaultPrefix, project;
    std::optional<mqtt::BrokerUrl> broker;
    bool json = false, trace = false, help = false;
    // --key, then --keys FILE; the project's keys come on top.
    crypto::KeyStore keys;
    std::string keysFile;
};

int Usage(const std::string& error) {
    std::cerr << "meterscope-bus: " << error << " (meterscope-bus monitor --help)\n";
    return kUsage;
}

std::string MeterName(const MonitorTarget& t) {
    return t.bySecondary ? t.secondary : "P" + std::to_string(t.primary);
}

// The --link form of an address, for messages.
std::string LinkText(const LinkAddress& a) {
    const LinkKindInfo& kind = InfoOf(a.kind);
    std::string where = a.device;
    if (kind.field == LinkField::Address) where = a.host;
    if (kind.field == LinkField::HostPort)
        where = (a.host.find(':') != std::string::npos ? "[" + a.host + "]" : a.host) + ":" + std::to_string(a.port);
    return std::string(kind.cliPrefix) + where;
}

// A whole decimal number from lowest to highest.
bool Whole(const std::string& text, int lowest, int highest, int& n) {
    return ParseDecimal(text, n) && n >= lowest && n <= highest;
}

// Empty on success, else the usage error.
std::string Parse(std::span<char*> args, Options& o) {
    std::set<std::string_view> given;
    Combination rate{4, 2};
    o.groups.emplace_back();
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (arg == "--help" || arg == "-h") {
            o.help = true;
            continue;
        }
        if (!kFlags.count(arg) && !kValued.count(arg)) {
            if (!arg.empty() && arg.front() == '-') return "monitor does not know the option " + std::string(arg);
            return "unexpected argument '" + std::string(arg) + "'";
        }
        if (kOnce.count(arg) && !given.insert(arg).second) return std::string(arg) + " is given twice";
        if (arg == "--json") {
            o.json = true;
            continue;
        }
        if (arg == "--trace") {
            o.trace = true;
            continue;
        }
        if (i + 1 >= args.size() || std::string_view(args[i + 1]).empty()) return std::string(arg) + " needs a value";
        if (arg == "--key") {
            // Read in place, so that the key leaves the process's arguments at once.
            if (std::string why = TakeKeyArgument(args[++i], o.keys); !why.empty()) return why;
            continue;
        }
        const std::string value = args[++i];
        if (arg == "--link") {
            std::string error;
            const LinkAddress link = ParseLinkAddress(value, error);
            if (!error.empty()) return error;
            if (!o.groups.back().linkText.empty()) o.groups.emplace_back();
            o.groups.back().linkText = value;
            o.groups.back().link = link;
        } else if (arg == "--rate") {
            std::string error;
            rate = ParseRate(value, error);
            if (!error.empty()) return error;
        } else if (arg == "--id") {
            if (value.size() > 8 || !IsDecimalId(value) || value.find_first_not_of('0') == std::string::npos)
                return "the identification number \"" + value +
                       "\" is not valid: it must have up to 8 decimal digits, not all zeros";
            o.groups.back().meters.push_back({true, 0, EightCharacterId(value), rate.baud, rate.parity});
        } else if (arg == "--address") {
            int n = 0;
            if (!Whole(value, 0, 250, n))
                return "--address needs a number from 0 to 250, not '" + value + "'";
            o.groups.back().meters.push_back({false, static_cast<std::uint16_t>(n), {}, rate.baud, rate.parity});
        } else if (arg == "--interval") {
            double seconds = 0;
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
            if (ec != std::errc() || end != value.data() + value.size() || !(seconds > 0) ||
                seconds > kMaxIntervalSeconds)
                return "--interval needs a positive number of seconds (at most 86400), not '" + value + "'";
            o.intervalMs = std::max(1, static_cast<int>(std::lround(seconds * 1000)));
        } else if (arg == "--telegrams") {
            int n = 0;
            if (!Whole(value, 1, kMonitorMaxTelegramLimit, n))
                return "--telegrams needs a number from 1 to " + std::to_string(kMonitorMaxTelegramLimit) + ", not '" +
                       value + "'";
            o.telegrams = n;
        } else if (arg == "--window") {
            o.window = AnswerWindowNamed(value);
            if (!o.window) return "--window is standard or long";
        } else if (arg == "--mqtt") {
            std::string error;
            o.broker = mqtt::ParseBrokerUrl(value, error);
            if (!o.broker) return "--mqtt " + value + ": " + error;
            o.mqtt = value;
        } else {
            (arg == "--csv" ? o.csv : arg == "--topic" ? o.topic : arg == "--keys" ? o.keysFile : o.project) = value;
        }
    }
    return {};
}

// What --project brings: the watch list, the link and the keys.
struct Project {
    MonitorSetup setup;
    bool hasSetup = false;
    std::optional<LinkAddress> link;
    crypto::KeyStore keys;
};

// Empty on success, else the usage error.
std::string LoadProject(const Options& o, Project& p) {
    std::error_code ec;
    const fs::path dir = o.project;
    if (!fs::is_directory(dir, ec)) return "no such project folder: " + o.project;
    if (std::string error = LoadMonitorSetup(dir, p.setup, p.hasSetup); !error.empty()) return error;
    if (fs::is_regular_file(dir / kProjectFileName, ec)) {
        AppState state;
        const ProjectLoadResult loaded = LoadProjectFolder(state, dir);
        if (!loaded.ok()) return loaded.error;
        p.link = AddressOf(state.linkChoice, state.link);
    }
    const fs::path keysFile = dir / crypto::kKeysFileName;
    if (fs::exists(keysFile, ec)) {
        std::string error;
        if (!crypto::LoadKeysFile(keysFile, p.keys, error))
            return "the keys file " + keysFile.string() + " could not be loaded (" + error + ")";
    }
    return {};
}

// Standard output and standard error, shared by the workers: whole lines, one writer at
// a time. And the MQTT publisher, which is safe to call from every thread.
class Sink {
  public:
    enum class Format { None, Plain, Json };
    explicit Sink(Format format) : format_(format) {}
    void setPublisher(mqtt::Publisher* publisher) { publisher_ = publisher; }

    void reading(const MonitorMeter& meter, const TSlaveM_bus& slave) {
        const std::int64_t wall = meter.lastGoodWallMs;
        if (publisher_) publisher_->publishReading(meter.number, slave, wall);
        if (format_ == Format::Json) out(mqtt::ReadingJson(meter.number, slave, wall));
        if (format_ != Format::Plain) return;
        std::string line = IsoLocalTime(wall) + "  " + meter.number + "  " + meter.manufacturer + " ";
        for (std::size_t i = 0; i < meter.records.size(); ++i) {
            const MonitorRecord& r = meter.records[i];
            line += (i == 0 ? " " : "; ") + r.description + " " + r.value + (r.unit.empty() ? "" : " " + r.unit);
        }
        out(line);
    }
    void failure(const std::string& meter, std::int64_t wall, const std::string& why) {
        if (publisher_) publisher_->publishFailure(meter, wall, why);
        if (format_ == Format::Json) out(mqtt::StateJson(meter, wall, why));
        if (format_ == Format::Plain) out(IsoLocalTime(wall) + "  " + meter + "  read failed: " + why);
    }
    void warn(const std::string& text) {
        const std::lock_guard lock(mutex_);
        std::fprintf(stderr, "meterscope-bus: %s\n", text.c_str());
        std::fflush(stderr);
    }
    bool outputFailed() const { return failed_; }

  private:
    void out(const std::string& line) {
        const std::lock_guard lock(mutex_);
        std::cout << line << '\n' << std::flush;
        // Output nobody can read ends the run.
        if (std::cout.fail() && !failed_) {
            failed_ = true;
            CliHost::interrupted() = true;
        }
    }

    Format format_;
    mqtt::Publisher* publisher_ = nullptr;
    std::mutex mutex_;
    std::atomic<bool> failed_{false};
};

// One link: its own state, bus, host and connection, and the core's monitor on them,
// run by a thread of its own.
class Worker {
  public:
    Worker(Group group, Sink& sink) : group_(std::move(group)), sink_(sink) {}

    Session session{false};
    Monitor monitor{session.bus};
    const Group& group() const { return group_; }
    const std::string& openError() const { return openError_; }

    // The monitor's callbacks, before it starts.
    void wire() {
        seenReads_.assign(monitor.meters().size(), 0);
        monitor.onAnswer = [this](std::size_t i, const TSlaveM_bus& slave) { sink_.reading(monitor.meters()[i], slave); };
        monitor.onMeterRead = [this](std::size_t i) {
            const MonitorMeter& m = monitor.meters()[i];
            if (m.reads != seenReads_[i]) {
                seenReads_[i] = m.reads;
                if (m.lastFailed) sink_.failure(m.number, m.failureWallMs.back(), m.lastFailure);
            } else if (monitor.status() == Monitor::Status::Retrying) {
                sink_.failure(m.number, WallClockMs(), "the link is lost: " + monitor.linkProblem());
            }
        };
        monitor.onStateChanged = [this] { linkState(); };
        monitor.setLinkReopener([this] { return session.reopen(); });
    }

    // Opens the link in the worker's thread (its sockets belong to it), then reads until
    // the monitor stops.
    void run(const std::function<bool(bool opened)>& opened) {
        openError_ = session.open(group_.link);
        if (!opened(openError_.empty())) {
            monitor.stop();
            session.close();
            return;
        }
        while (monitor.running()) {
            session.host.processMessages();  // Ctrl+C or SIGTERM: STOP
            monitor.runUntil(session.clock.nowMs() + kStopCheckMs);
        }
        session.close();
    }

  private:
    void linkState() {
        const std::string link = LinkText(group_.link);
        const Monitor::Status now = monitor.status();
        if (now == Monitor::Status::Retrying && monitor.retryAttempts() == 0)
            sink_.warn(link + ": the link is lost (" + monitor.linkProblem() + "); reopening it");
        else if (now == Monitor::Status::Retrying)
            sink_.warn(link + ": cannot reopen the link (" + monitor.linkProblem() + "), attempt " +
                       std::to_string(monitor.retryAttempts()) + "; next in " +
                       std::to_string(monitor.retryWaitMs() / 1000) + " s");
        else if (now == Monitor::Status::Running && last_ == Monitor::Status::Retrying)
            sink_.warn(link + ": the link is back; the monitor goes on");
        last_ = now;
    }

    Group group_;
    Sink& sink_;
    std::vector<std::uint64_t> seenReads_;
    std::string openError_;
    Monitor::Status last_ = Monitor::Status::Running;
};

// The workers wait until every link was tried, so that one link that cannot be opened
// ends the run before anything is read.
class StartGate {
  public:
    explicit StartGate(std::size_t workers) : waiting_(workers) {}
    bool arrive(bool opened) {
        std::unique_lock lock(mutex_);
        ok_ = ok_ && opened;
        if (--waiting_ == 0) changed_.notify_all();
        changed_.wait(lock, [this] { return waiting_ == 0; });
        return ok_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t waiting_;
    bool ok_ = true;
};

extern "C" void OnStopSignal(int) { CliHost::interrupted() = true; }

}  // namespace

int RunMonitor(std::span<char*> args, char* program) {
    Options o;
    const std::string parseError = Parse(args, o);
    if (o.help) {
        std::cout << kHelp << std::flush;
        return std::cout.fail() ? kOutput : kDone;
    }
    if (!parseError.empty()) return Usage(parseError);

    Project project;
    if (!o.project.empty())
        if (const std::string error = LoadProject(o, project); !error.empty()) return Usage(error);
    if (!o.keysFile.empty()) {
        std::string warning;
        if (std::string why = TakeKeysFile(o.keysFile, o.keys, warning); !why.empty()) return Usage(why);
        if (!warning.empty()) std::cerr << "meterscope-bus: warning: " << warning << '\n';
    }
    for (const crypto::KeyEntry& entry : project.keys.Entries()) o.keys.Set(entry);
    bool anyMeter = false;
    for (const Group& g : o.groups) anyMeter = anyMeter || !g.meters.empty();
    if (!anyMeter) {
        if (o.project.empty()) return Usage("monitor needs a meter: --id NNNNNNNN or --address N");
        if (!project.hasSetup || project.setup.meters.empty())
            return Usage("the project " + o.project + " has no watch list (" + kMonitorFileName +
                         "): give the meters with --id or --address");
        for (const auto& m : project.setup.meters) o.groups.front().meters.push_back(m.target);
    }
    std::set<std::string> names;
    for (Group& g : o.groups) {
        if (g.linkText.empty()) {
            if (o.project.empty()) return Usage("monitor needs --link");
            if (!project.link)
                return Usage("no project in " + o.project + ": " + kProjectFileName + " is missing; give --link");
            g.link = *project.link;
            g.linkText = LinkText(g.link);
        }
        if (g.meters.empty()) return Usage("--link " + g.linkText + " has no meter to read (--id or --address)");
        // One name per meter: it is the meter's column in the log and its MQTT topic.
        for (const MonitorTarget& t : g.meters)
            if (!names.insert(MeterName(t)).second) return Usage("the meter " + MeterName(t) + " is given twice");
    }
    const MonitorSetup defaults;
    const MonitorSetup& saved = project.hasSetup ? project.setup : defaults;
    std::string csv = o.csv;
    if (csv.empty() && !saved.logPath.empty())
        csv = fs::path(saved.logPath).is_absolute() ? saved.logPath : (fs::path(o.project) / saved.logPath).string();

    const Sink::Format format = o.json                        ? Sink::Format::Json
                                : csv.empty() && !o.broker ? Sink::Format::Plain
                                                           : Sink::Format::None;
    Sink sink(format);
    std::unique_ptr<mqtt::Publisher> publisher;  // goes before the sink it tells its events
    if (o.broker) {
        mqtt::PublisherOptions options;
        options.broker = *o.broker;
        options.prefix = o.topic;
        if (const char* file = std::getenv(kCredentialsFileVariable); file && *file) {
            std::string error;
            options.credentials = mqtt::ReadCredentialsFile(file, error);
            if (!options.credentials) return Usage(error);
        } else {
            options.credentials = mqtt::CredentialsFromEnvironment();
        }
        publisher = std::make_unique<mqtt::Publisher>(std::move(options));
        sink.setPublisher(publisher.get());
    }

    std::vector<std::unique_ptr<Worker>> workers;
    for (Group& g : o.groups) {
        auto w = std::make_unique<Worker>(std::move(g), sink);
        AppState& state = w->session.state;
        // The project's options (its answer window among them), else the command line's
        // own default: the standard window of EN 13757-2.
        if (project.link)
            LoadProjectFolder(state, o.project);
        else
            state.options.timing.window = AnswerWindow::Standard;
        if (o.window) state.options.timing.window = *o.window;
        state.keys = o.keys;
        const MonitorTarget& first = w->group().meters.front();
        state.current = {first.baud, first.parity};
        w->session.host.setKeepTrace(false);
        w->session.host.setTraceToStderr(o.trace);
        for (const MonitorTarget& t : w->group().meters) w->monitor.addMeter(t);
        w->monitor.setIntervalMs(o.intervalMs.value_or(saved.intervalMs));
        w->monitor.setTelegramLimit(o.telegrams.value_or(saved.telegramLimit));
        w->monitor.setFailuresOnlyTrace(saved.failuresOnly);
        w->monitor.setKeepHistory(false);
        w->wire();
        // One after another: the first writes the header into a new log.
        if (const std::string why = w->monitor.start(csv); !why.empty()) return Usage(why);
        workers.push_back(std::move(w));
    }
    if (publisher) {
        publisher->onEvent = [&sink](const std::string& text) { sink.warn(text); };
        if (const std::string why = publisher->start(); !why.empty()) return Usage(why);
    }

    int qtArgc = 1;
    char* qtArgv[] = {program, nullptr};
    QCoreApplication app(qtArgc, qtArgv);
    std::signal(SIGINT, OnStopSignal);
    std::signal(SIGTERM, OnStopSignal);

    StartGate gate(workers.size());
    std::vector<std::thread> threads;
    for (auto& w : workers)
        threads.emplace_back([&gate, worker = w.get()] { worker->run([&](bool opened) { return gate.arrive(opened); }); });
    for (std::thread& t : threads) t.join();

    int status = kDone;
    for (const auto& w : workers)
        if (!w->openError().empty()) {
            sink.warn(w->openError());
            status = kLink;
        }
    if (publisher) publisher->stop();
    std::cout.flush();
    if (sink.outputFailed() || std::fflush(stdout) != 0) {
        sink.warn("standard output cannot be written");
        if (status == kDone) status = kOutput;
    }
    return status;
}

}  // namespace ms::cli
