// meterscope-bus: scans, reads, frames and the sniffer from the command line, through the
// same bus operations as the window, over every link the window has.
//
// Exit status: 0 done, 1 nothing answered or meter not found, 2 usage error, 3 the link
// could not be opened or was lost.
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <QCoreApplication>

#include "JsonWriter.h"
#include "LinkSpec.h"
#include "Output.h"
#include "Session.h"
#include "netops/CustomFrame.h"
#include "netops/HexInput.h"
#include "netops/ReadSlave.h"
#include "netops/ScanPrimary.h"
#include "netops/ScanSecondary.h"
#include "netops/SlaveCommands.h"
#include "netops/Sniffer.h"
#include "project/ConfigExport.h"
#include "project/ProjectFolder.h"

namespace {

using namespace ms;
using namespace ms::cli;

constexpr int kDone = 0, kNothing = 1, kUsage = 2, kLink = 3;

constexpr const char* kUsageText =
    R"(Usage: meterscope-bus COMMAND --link LINK [options]

Commands:
  scan primary|secondary   find the meters on the bus
  read                     read one meter: its header and every record
  send "68 ... 16"         send a frame exactly as given and print the answer
  listen                   the sniffer: every frame another master and its meters send
  set-address              give a meter, selected by its number, a new primary address

LINK:
  serial:/dev/ttyUSB0        a transparent M-Bus level converter
  qd4091-serial:/dev/ttyS0   the QD4091 master's serial side
  qd4091-udp:192.168.1.20    the QD4091 master over UDP (port 502, or METERSCOPE_UDP_PORT)
  tcp:HOST:PORT              a TCP gateway in raw mode (its serial side set on the gateway)
  rfc2217:HOST:PORT          a TCP gateway with RFC 2217

Common options:
  --rate RATE       baud rate and parity N, E or O (default 2400E)
  --window W        answer window: standard (EN 13757-2) or long (2 s, the default)
  --json            JSON Lines instead of a table
  --quiet           no progress on standard error
  --help            this text, or a command's own with COMMAND --help
  --version         the program's version

Exit status: 0 done, 1 nothing answered or meter not found, 2 usage error,
3 the link could not be opened or was lost.
)";

const std::map<std::string_view, const char*> kCommandHelp = {
    {"scan", R"(Usage: meterscope-bus scan primary|secondary --link LINK [--rates 2400E,300N,...]
                          [--window standard|long] [--project DIR] [--json] [--quiet]

Scans the bus by primary address (0 to 250) or by secondary address (the collision-safe
search over the identification numbers), once per rate. Prints every meter found with
its records. --rates defaults to the scan table of a new project (300N). --project DIR
writes what was found as a Meterscope project folder (ProjMeterscope.xml,
listabaudpar.xml, Memo_Trace.rtf) that the window opens. Ctrl+C ends the scan as STOP
does: what was found so far is printed and saved.
)"},
    {"read", R"(Usage: meterscope-bus read --link LINK (--address N | --id NNNNNNNN) [--rate 2400E]
                          [--window standard|long] [--telegrams N] [--snd-nke] [--json]

Reads one meter by primary address or by identification number (selection, then a read
at address 253) at the meter's rate. --telegrams N follows up to N telegrams of a
multi-telegram meter (default 1); --snd-nke sends SND_NKE first, so that the read starts
at the meter's first telegram.
)"},
    {"send", R"(Usage: meterscope-bus send --link LINK [--rate 2400E] [--window standard|long] [--json] "68 ... 16"

Sends the bytes exactly as given (hexadecimal, separated by blanks, tabs, line ends,
commas or semicolons) and prints the first answer. A token that is not a byte refuses
the frame. Exit status 1 when nothing answered.
)"},
    {"listen", R"(Usage: meterscope-bus listen --link LINK [--rate 2400E] [--gap MS] [--seconds N] [--json]

The sniffer: prints every frame on the bus with its direction (master, slave or
unrecognised) and, for a meter's data answer, the decoded meter. Nothing is sent to the
bus. --gap is the silence that ends a frame on a serial link (default 30 ms); --seconds
ends listening after N seconds, Ctrl+C at any time. Exit status 1 when no frame was heard.
)"},
    {"set-address", R"(Usage: meterscope-bus set-address --link LINK --id NNNNNNNN --new N [--rate 2400E]
                          [--window standard|long]

Selects the meter by its identification number and gives it the primary address N
(0 to 250), as the window's "Set Primary Address via Identification Number" does.
)"},
};

struct Options {
    std::string command, scanKind, link, frame, project, id;
    std::optional<int> address, newAddress, gap, seconds, telegrams;
    std::vector<Combination> rates;
    Combination rate{4, 2};
    AnswerWindow window = AnswerWindow::Long;
    bool json = false, quiet = false, sndNke = false, help = false;
};

int Usage(const std::string& error) {
    std::cerr << "meterscope-bus: " << error << " (meterscope-bus --help)\n";
    return kUsage;
}

bool ParseInt(std::string_view text, int& value) {
    if (text.empty() || text.size() > 9) return false;
    value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

// Empty on success, else the usage error.
std::string ParseOptions(std::span<char*> args, Options& o) {
    std::string error;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        auto next = [&]() -> std::optional<std::string_view> {
            if (i + 1 >= args.size()) return std::nullopt;
            return std::string_view(args[++i]);
        };
        auto number = [&](std::optional<int>& target, int lowest, int highest) -> std::string {
            const auto value = next();
            int n = 0;
            if (!value || !ParseInt(*value, n) || n < lowest || n > highest)
                return std::string(arg) + " needs a number from " + std::to_string(lowest) + " to " +
                       std::to_string(highest) + (value ? ", not '" + std::string(*value) + "'" : "");
            target = n;
            return {};
        };
        if (arg == "--help" || arg == "-h") {
            o.help = true;
        } else if (arg == "--json") {
            o.json = true;
        } else if (arg == "--quiet") {
            o.quiet = true;
        } else if (arg == "--snd-nke") {
            o.sndNke = true;
        } else if (arg == "--link" || arg == "--project" || arg == "--id") {
            const auto value = next();
            if (!value || value->empty()) return std::string(arg) + " needs a value";
            (arg == "--link" ? o.link : arg == "--project" ? o.project : o.id) = std::string(*value);
        } else if (arg == "--rate") {
            const auto value = next();
            if (!value) return "--rate needs a value, e.g. 2400E";
            o.rate = ParseRate(*value, error);
            if (!error.empty()) return error;
        } else if (arg == "--rates") {
            const auto value = next();
            if (!value) return "--rates needs a list, e.g. 2400E,300N";
            o.rates = ParseRates(*value, error);
            if (!error.empty()) return error;
        } else if (arg == "--window") {
            const auto value = next();
            if (value == "standard")
                o.window = AnswerWindow::Standard;
            else if (value == "long")
                o.window = AnswerWindow::Long;
            else
                return "--window is standard or long";
        } else if (arg == "--address") {
            if (auto e = number(o.address, 0, 250); !e.empty()) return e;
        } else if (arg == "--new") {
            if (auto e = number(o.newAddress, 0, 250); !e.empty())
                return "the primary address must be 0 to 250: " + e;
        } else if (arg == "--gap") {
            if (auto e = number(o.gap, 1, 10000); !e.empty()) return e;
        } else if (arg == "--seconds") {
            if (auto e = number(o.seconds, 1, 100000000); !e.empty()) return e;
        } else if (arg == "--telegrams") {
            if (auto e = number(o.telegrams, 1, 999); !e.empty()) return e;
        } else if (!arg.empty() && arg.front() == '-') {
            return "unknown option " + std::string(arg);
        } else if (o.command == "scan" && o.scanKind.empty()) {
            o.scanKind = std::string(arg);
        } else if (o.command == "send" && o.frame.empty()) {
            o.frame = std::string(arg);
        } else {
            return "unexpected argument '" + std::string(arg) + "'";
        }
    }
    return {};
}

// What the connection dialog takes over: the scan table from the rates, the first entry
// of the table the current combination.
void TakeRates(AppState& state, const std::vector<Combination>& rates) {
    for (ScanEntry& e : state.scanTable) {
        e.enabled = 0;
        for (const Combination& r : rates)
            if (e.baud == r.baud && e.parity == r.parity) e.enabled = 1;
    }
    for (const ScanEntry& e : state.scanTable) {
        if (e.enabled) {
            state.current = {e.baud, e.parity};
            return;
        }
    }
}

void PrintSlave(const Options& o, const TSlaveM_bus& slave) {
    std::cout << (o.json ? SlaveJson(slave) + "\n" : SlaveTable(slave)) << std::flush;
}

// The end of a session: a lost link wins over every other outcome.
int Finish(Session& s, int status) {
    s.host.clearProgress();
    if (!s.lost().empty()) {
        std::cerr << "meterscope-bus: " << s.lost() << '\n';
        return kLink;
    }
    return status;
}

int Scan(const Options& o, Session& s) {
    if (o.scanKind != "primary" && o.scanKind != "secondary") return Usage("scan primary or scan secondary");
    if (!o.project.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(o.project, ec);
        if (ec) {
            std::cerr << "meterscope-bus: cannot make the project folder " << o.project << ": " << ec.message()
                      << '\n';
            return kUsage;
        }
    }
    const ScanOutcome outcome = o.scanKind == "primary" ? ScanByPrimaryAddress(s.bus) : ScanBySecondaryAddress(s.bus);
    s.host.clearProgress();
    for (const TSlaveM_bus& slave : s.state.SlaveList) PrintSlave(o, slave);
    // Combinations the link did not take were not scanned; none taken is a link failure.
    for (const Combination& skipped : s.state.skippedPasses)
        std::cerr << "meterscope-bus: the link did not take " << BaudCodeText(skipped.baud) << ' '
                  << ParityCodeText(skipped.parity) << ": nothing was scanned at it\n";
    if (s.state.passesRun == 0 && !s.state.skippedPasses.empty()) return Finish(s, kLink);
    if (!o.project.empty() && outcome.ran) {
        const std::string error = SaveProjectFolder(s.state, o.project, s.host.trace());
        if (!error.empty()) {
            std::cerr << "meterscope-bus: " << error << '\n';
            return Finish(s, kNothing);
        }
    }
    return Finish(s, s.state.SlaveList.empty() ? kNothing : kDone);
}

int Read(const Options& o, Session& s) {
    TSlaveM_bus slave;
    slave.BaudRate = o.rate.baud;
    slave.parity = o.rate.parity;
    if (o.address) slave.Primary_Addresss = *o.address;
    else slave.Secondary_Addresss = EightCharacterId(o.id);
    OperationScope scope(s.bus);
    s.state.operationFlag = true;
    const bool ok = o.address ? ReadSlavePrimary(s.bus, slave) : ReadSlaveSecondary(s.bus, slave);
    s.state.operationFlag = false;
    s.host.clearProgress();
    if (!ok) {
        std::cerr << "meterscope-bus: no data answer from the meter at "
                  << (o.address ? "primary address " + std::to_string(*o.address) : "identification number " + slave.Secondary_Addresss)
                  << '\n';
        return Finish(s, kNothing);
    }
    PrintSlave(o, slave);
    return Finish(s, kDone);
}

int Send(const Options& o, Session& s) {
    const CustomSend sent = SendCustomFrame(s.bus, o.frame);
    s.host.clearProgress();
    if (sent.result != CustomSendResult::Answered) return Finish(s, kNothing);
    std::string answer = sent.answerLine;
    while (!answer.empty() && answer.back() == ' ') answer.pop_back();
    if (o.json) {
        json::Writer w;
        w.beginObject().field("answer", answer).endObject();
        std::cout << w.text() << '\n';
    } else {
        std::cout << answer << '\n';
    }
    return Finish(s, kDone);
}

int Listen(const Options& o, Session& s) {
    int frames = 0;
    std::size_t printed = 0;
    auto printStored = [&] {
        for (; printed < s.state.SlaveList.size(); ++printed) PrintSlave(o, s.state.SlaveList[printed]);
    };
    s.host.setTraceListener([&](const std::string& text, TraceColor) {
        static constexpr std::pair<std::string_view, std::string_view> kDirections[] = {
            {"Tx: ", "master"}, {"Rx: ", "slave"}, {"Error: ", "unrecognised"}};
        for (const auto& [prefix, direction] : kDirections) {
            if (text.rfind(prefix, 0) != 0) continue;
            printStored();
            ++frames;
            std::string bytes = text.substr(prefix.size());
            while (!bytes.empty() && bytes.back() == ' ') bytes.pop_back();
            const std::string time = NowIso8601();
            if (o.json)
                std::cout << FrameJson(time, std::string(direction), bytes) << '\n';
            else
                std::cout << time << "  " << direction << "  " << bytes << '\n';
            std::cout.flush();
        }
    });
    if (o.seconds) s.host.setDeadline(s.clock.nowMs() + *o.seconds * 1000LL);
    const int gap = o.gap.value_or(30);
    SnifferWindow window;
    window.gapMs = [gap] { return gap; };
    ListenAsSniffer(s.bus, window);
    printStored();
    return Finish(s, frames > 0 ? kDone : kNothing);
}

int SetAddress(const Options& o, Session& s) {
    TSlaveM_bus slave;
    slave.Secondary_Addresss = EightCharacterId(o.id);
    slave.Primary_Addresss = *o.newAddress;
    slave.BaudRate = o.rate.baud;
    slave.parity = o.rate.parity;
    OperationScope scope(s.bus);
    s.state.operationFlag = true;
    const bool ok = SetPrimaryAddressByIdentificationNumber(s.bus, slave);
    s.state.operationFlag = false;
    s.host.clearProgress();
    if (o.json) {
        json::Writer w;
        w.beginObject().field("id", slave.Secondary_Addresss).field("primary", *o.newAddress).field("changed", ok ? 1 : 0).endObject();
        std::cout << w.text() << '\n';
    } else {
        std::cout << (ok ? "changed: " : "not changed: ") << slave.Secondary_Addresss << " -> primary address "
                  << *o.newAddress << '\n';
    }
    return Finish(s, ok ? kDone : kNothing);
}

extern "C" void OnInterrupt(int) { CliHost::interrupted() = true; }

}  // namespace

int main(int argc, char** argv) {
    std::span<char*> args(argv + 1, static_cast<std::size_t>(argc > 0 ? argc - 1 : 0));
    if (args.empty()) {
        std::cerr << kUsageText;
        return kUsage;
    }
    const std::string_view first = args[0];
    if (first == "--version") {
        std::cout << "meterscope-bus " << kProgramVersion << '\n';
        return kDone;
    }
    if (first == "--help" || first == "-h") {
        std::cout << kUsageText;
        return kDone;
    }
    Options o;
    o.command = std::string(first);
    const auto help = kCommandHelp.find(o.command);
    if (help == kCommandHelp.end()) return Usage("unknown command '" + o.command + "'");
    if (const std::string error = ParseOptions(args.subspan(1), o); !error.empty()) {
        if (o.help) {
            std::cout << help->second;
            return kDone;
        }
        return Usage(error);
    }
    if (o.help) {
        std::cout << help->second;
        return kDone;
    }
    if (o.link.empty()) return Usage(o.command + " needs --link");
    std::string error;
    const LinkSpec link = ParseLinkSpec(o.link, error);
    if (!error.empty()) return Usage(error);
    if (o.command == "send" && o.frame.empty()) return Usage("send needs the frame, e.g. \"10 40 01 41 16\"");
    if (o.command == "send") {
        // The window's own parser: the same separators, and a token that is not a byte
        // refuses the frame, so a typo never sends a frame other than the one meant.
        if (const std::string why = CustomFrameRefusal(ParseCustomFrame(o.frame)); !why.empty())
            return Usage(why);
    }
    if (o.command == "scan" && link.kind == LinkKind::Tcp && o.rates.size() > 1)
        return Usage("a raw TCP gateway runs the bus at the one rate set on the gateway: give one --rates "
                     "entry, or use rfc2217:HOST:PORT if the gateway supports it");
    if (o.command == "read" && o.address.has_value() == !o.id.empty())
        return Usage("read needs --address N or --id NNNNNNNN");
    if ((o.command == "read" || o.command == "set-address") && !o.id.empty() && (o.id.size() > 8 || !IsDecimalId(o.id)))
        return Usage("the identification number \"" + o.id + "\" is not valid: it must have up to 8 decimal digits");
    if (o.command == "set-address" && (o.id.empty() || !o.newAddress))
        return Usage("set-address needs --id NNNNNNNN and --new N");

    int qtArgc = 1;
    QCoreApplication app(qtArgc, argv);
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);

    Session s(!o.quiet && o.command == "scan");
    s.state.options.timing.window = o.window;
    s.state.options.sendSndNke = o.sndNke;
    s.state.options.cutAfterEnabled = 1;
    s.state.options.cutAfterLimit = o.telegrams.value_or(1);
    if (o.command == "scan")
        TakeRates(s.state, o.rates.empty() ? std::vector<Combination>{{1, 0}} : o.rates);
    else
        TakeRates(s.state, {o.rate});
    if (const std::string why = s.open(link, o.command != "scan"); !why.empty()) {
        std::cerr << "meterscope-bus: " << why << '\n';
        return kLink;
    }
    if (o.command == "scan") return Scan(o, s);
    if (o.command == "read") return Read(o, s);
    if (o.command == "send") return Send(o, s);
    if (o.command == "listen") return Listen(o, s);
    return SetAddress(o, s);
}
