// meterscope-bus: scans, reads, frames, the sniffer and the commissioning commands from the
// command line, through the same bus operations as the window, over every link the window
// has.
//
// Exit status: 0 done, 1 nothing answered, meter not found, not acknowledged, a bad
// answer to send or a read that could not be decrypted, 2 usage error, 3 the link could
// not be opened or was lost, 4 the project (--project) could not be saved, 5 refused for
// the meters' safety (--force sends anyway), 6 standard output cannot be written.
#include <array>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <QCoreApplication>

#include "FrameCutter.h"
#include "JsonWriter.h"
#include "KeyOptions.h"
#include "MonitorCommand.h"
#include "Output.h"
#include "Session.h"
#include "bus/Codes.h"
#include "bus/Frames.h"
#include "decode/HexText.h"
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

constexpr int kDone = 0, kNothing = 1, kUsage = 2, kLink = 3, kProjectNotSaved = 4, kRefused = 5,
              kOutput = 6;

constexpr const char* kUsageText =
    R"(Usage: meterscope-bus COMMAND --link LINK [options]

Commands:
  scan primary|secondary   find the meters on the bus
  read                     read one meter: its header and every record
  send "68 ... 16"         send a frame exactly as given and print the answer
  listen                   the sniffer: every frame another master and its meters send
  set-address              give a meter, selected by its number, a new primary address
  set-id                   give the meter at a primary address a new identification number
  set-baud                 switch a meter, selected by its number, to another baud rate
  reset                    application reset of the meter at an address, or of all meters
  monitor                  read meters every interval until stopped: to JSON, CSV or MQTT

LINK:
)";

// After the link kinds' lines (the kinds table's).
constexpr const char* kUsageTail = R"(
Common options:
  --rate RATE       baud rate and parity N, E or O (default 2400E; scan takes --rates)
  --window W        answer window: standard (EN 13757-2, the default) or long (2 s)
  --trace           every frame sent and received, and every trace line, on standard error
  --json            JSON Lines instead of a table
  --quiet           no progress on standard error
  --help            this text, or a command's own with COMMAND --help
  --version         the program's version
An option a command does not use, and an option given twice, are usage errors.

Encrypted meters (security modes 5 and 7; scan, read and listen):
  --keys FILE       a key per meter, one a line: IDENTIFICATION-NUMBER KEY (32 hexadecimal
                    digits), # begins a comment; keep the file owner-only (chmod 600)
  --key HEX         one key for every meter that has none in the keys file. A key given on
                    the command line is visible to other users of this machine in the
                    process list: prefer --keys FILE
  --project DIR     (read, listen) the keys file of the project in DIR (MeterKeys.txt)
A meter whose telegram cannot be decrypted shows the reason and no records. Keys are
never printed.

Exit status: 0 done, 1 nothing answered, meter not found, command not acknowledged,
send's answer fails a check or read's telegram could not be decrypted, 2 usage error
(nothing opened or sent), 3 the link could not be opened or was lost, 4 the project
(scan --project) could not be saved, 5 refused for the meters' safety (repeat with
--force to send anyway), 6 standard output cannot be written.
)";

const std::map<std::string_view, const char*> kCommandHelp = {
    {"scan", R"(Usage: meterscope-bus scan primary|secondary --link LINK [--rates 2400E,300N,...]
                          [--window standard|long] [--project DIR] [--keys FILE] [--key HEX]
                          [--trace] [--json] [--quiet]

Scans the bus by primary address (0 to 250) or by secondary address (the collision-safe
search over the identification numbers), once per rate. Prints every meter found with
its records. --rates defaults to the scan table of a new project (300N); a raw TCP
gateway (tcp:HOST:PORT) needs --rates with the one rate set on the gateway. A garbled
answer at a primary address (meters sharing it collide) is reported on standard error.
--project DIR writes what was found as a Meterscope project folder (ProjMeterscope.xml,
listabaudpar.xml, Memo_Trace.rtf) that the window opens. DIR is made when it is
missing; a folder that already holds one of these files is refused, so nothing in it
is ever overwritten. Ctrl+C ends the scan as STOP does: what was found so far is
printed and saved. Exit status 4 when the project could not be saved.
--keys FILE and --key HEX decrypt encrypted meters (see meterscope-bus --help); the
keys are not saved in the project.
)"},
    {"read", R"(Usage: meterscope-bus read --link LINK (--address N | --id ID) [--rate 2400E]
                          [--window standard|long] [--telegrams N] [--snd-nke] [--retries N]
                          [--keys FILE] [--key HEX] [--project DIR] [--trace] [--json]

Reads one meter by primary address or by secondary address (selection, then a read at
address 253) at the meter's rate. ID is the identification number (up to 8 decimal
digits), or the full secondary address in 16 hexadecimal digits: number (8), manufacturer
(4), version (2), medium (2), e.g. 1200007104771407; F leaves a digit open.
--telegrams N follows up to N telegrams of a multi-telegram meter (default 1); --snd-nke
sends SND_NKE to the meter first, so that the read starts at its first telegram;
--retries N repeats a read that got no data answer up to N more times.
An encrypted meter is decrypted with --keys FILE, --key HEX or the keys of the project
in --project DIR (see meterscope-bus --help); when it cannot be, the reason is shown
without records and the exit status is 1.
)"},
    {"send", R"(Usage: meterscope-bus send --link LINK [--rate 2400E] [--window standard|long] [--trace] [--json] "68 ... 16"

Sends the bytes exactly as given (hexadecimal, separated by blanks, tabs, line ends,
commas or semicolons) and prints the first answer. A token that is not a byte refuses
the frame. Exit status 1 when nothing answered ("no answer") or when the answer fails a
check of the M-Bus frame structure (printed, with the check on standard error).
)"},
    {"listen", R"(Usage: meterscope-bus listen --link LINK [--rate 2400E] [--gap MS] [--seconds N]
                          [--keys FILE] [--key HEX] [--project DIR] [--trace] [--json]

The sniffer: prints every frame on the bus with its direction (master, slave or
unrecognised) and, for a meter's data answer, the decoded meter, as they are heard.
Nothing is sent to the bus. Frames are told apart by their structure (E5h, the short
frame, the long frame with its length); --gap is the silence that ends bytes that fit no
frame on a serial link (default 30 ms). --seconds ends listening after N seconds,
Ctrl+C at any time. Exit status 1 when no frame was heard. Encrypted meters heard are
decrypted with --keys FILE, --key HEX or the keys of the project in --project DIR (see
meterscope-bus --help).
)"},
    {"set-address", R"(Usage: meterscope-bus set-address --link LINK --id NNNNNNNN --new N [--rate 2400E]
                          [--window standard|long] [--force] [--retries N] [--trace] [--json]

Selects the meter by its identification number and gives it the primary address N
(0 to 250), as the window's "Set Primary Address via Identification Number" does. When
another meter answers at N already, nothing is sent (exit status 5): two meters at one
address collide. --force gives the address anyway. --retries N repeats an attempt that
failed up to N more times.
)"},
    {"set-id", R"(Usage: meterscope-bus set-id --link LINK --address N --new NNNNNNNN [--rate 2400E]
                          [--window standard|long] [--force] [--trace] [--json]

Gives the meter at primary address N the identification number NNNNNNNN (up to 8
decimal digits), as the window's "Set Identification Number via Primary Address" does.
When the answer at N is garbled (several meters share the address, and all of them would
take the number), nothing is sent (exit status 5); --force sends anyway.
)"},
    {"set-baud", R"(Usage: meterscope-bus set-baud --link LINK --id NNNNNNNN --new BAUD [--rate 2400E]
                          [--window standard|long] [--retries N] [--trace] [--json]

Selects the meter by its identification number at its present rate (--rate) and
switches it to BAUD (300 to 38400), as the window's "Change BaudRate..." does. The meter
answers only at the new rate afterwards.
)"},
    {"reset", R"(Usage: meterscope-bus reset --link LINK (--address N | --all) [--rate 2400E]
                          [--window standard|long] [--force] [--trace] [--json]

Sends the application reset to the meter at primary address N, or to all meters (the
broadcast, which meters need not acknowledge), as the window's "Send Application Reset"
entries do. When the answer at N is garbled (several meters share the address, and all
of them would be reset), nothing is sent (exit status 5); --force sends anyway.
)"},
};

// The options each command takes (--help aside).
const std::map<std::string_view, std::set<std::string_view>> kCommandOptions = {
    {"scan", {"--link", "--rates", "--window", "--project", "--key", "--keys", "--trace", "--json", "--quiet"}},
    {"read",
     {"--link", "--address", "--id", "--rate", "--window", "--telegrams", "--snd-nke", "--retries", "--key",
      "--keys", "--project", "--trace", "--json", "--quiet"}},
    {"send", {"--link", "--rate", "--window", "--trace", "--json", "--quiet"}},
    {"listen",
     {"--link", "--rate", "--gap", "--seconds", "--key", "--keys", "--project", "--trace", "--json", "--quiet"}},
    {"set-address",
     {"--link", "--id", "--new", "--rate", "--window", "--force", "--retries", "--trace", "--json", "--quiet"}},
    {"set-id", {"--link", "--address", "--new", "--rate", "--window", "--force", "--trace", "--json", "--quiet"}},
    {"set-baud", {"--link", "--id", "--new", "--rate", "--window", "--retries", "--trace", "--json", "--quiet"}},
    {"reset", {"--link", "--address", "--all", "--rate", "--window", "--force", "--trace", "--json", "--quiet"}},
};

struct Options {
    std::string command, scanKind, link, frame, project, id, newValue, keysFile;
    bool scanKindGiven = false, frameGiven = false;
    std::optional<int> address, gap, seconds, telegrams, retries;
    std::vector<Combination> rates;
    Combination rate{4, 2};
    // The command line's own default: the standard window of EN 13757-2.
    AnswerWindow window = AnswerWindow::Standard;
    bool json = false, quiet = false, sndNke = false, help = false, force = false, trace = false, all = false;
    // --key, then the keys files (TakeKeysFiles): the session's state.keys.
    crypto::KeyStore keys;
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

bool KnownOption(std::string_view arg) {
    for (const auto& [command, options] : kCommandOptions)
        if (options.count(arg)) return true;
    return false;
}

// Empty on success, else the usage error.
std::string ParseOptions(std::span<char*> args, Options& o) {
    std::string error;
    std::set<std::string_view> given;
    const std::set<std::string_view>& allowed = kCommandOptions.at(o.command);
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
            continue;
        }
        if (!arg.empty() && arg.front() == '-') {
            if (!KnownOption(arg)) return "unknown option " + std::string(arg);
            if (!allowed.count(arg)) return o.command + " does not use " + std::string(arg);
            if (!given.insert(arg).second) return std::string(arg) + " is given twice";
        }
        if (arg == "--json") {
            o.json = true;
        } else if (arg == "--quiet") {
            o.quiet = true;
        } else if (arg == "--snd-nke") {
            o.sndNke = true;
        } else if (arg == "--force") {
            o.force = true;
        } else if (arg == "--trace") {
            o.trace = true;
        } else if (arg == "--all") {
            o.all = true;
        } else if (arg == "--link" || arg == "--project" || arg == "--id" || arg == "--new" || arg == "--keys") {
            const auto value = next();
            if (!value || value->empty()) return std::string(arg) + " needs a value";
            (arg == "--link"      ? o.link
             : arg == "--project" ? o.project
             : arg == "--id"      ? o.id
             : arg == "--keys"    ? o.keysFile
                                  : o.newValue) = std::string(*value);
        } else if (arg == "--key") {
            if (!next()) return "--key needs a value";
            if (std::string why = TakeKeyArgument(args[i], o.keys); !why.empty()) return why;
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
            const std::optional<AnswerWindow> window = value ? AnswerWindowNamed(*value) : std::nullopt;
            if (!window) return "--window is standard or long";
            o.window = *window;
        } else if (arg == "--address") {
            if (auto e = number(o.address, 0, 250); !e.empty()) return e;
        } else if (arg == "--gap") {
            if (auto e = number(o.gap, 1, 10000); !e.empty()) return e;
        } else if (arg == "--seconds") {
            if (auto e = number(o.seconds, 1, 100000000); !e.empty()) return e;
        } else if (arg == "--telegrams") {
            if (auto e = number(o.telegrams, 1, 999); !e.empty()) return e;
        } else if (arg == "--retries") {
            if (auto e = number(o.retries, 0, 99); !e.empty()) return e;
        } else if (o.command == "scan" && !o.scanKindGiven) {
            o.scanKind = std::string(arg);
            o.scanKindGiven = true;
        } else if (o.command == "send" && !o.frameGiven) {
            o.frame = std::string(arg);
            o.frameGiven = true;
        } else {
            return "unexpected argument '" + std::string(arg) + "'";
        }
    }
    return {};
}

// Why scan --project may not write into this folder: it holds project files already.
std::string ProjectFolderRefusal(const std::filesystem::path& folder) {
    const std::vector<std::string> found = ProjectFilesIn(folder);
    if (found.empty()) return {};
    std::string names;
    for (const std::string& name : found) names += (names.empty() ? "" : ", ") + name;
    return "the folder " + folder.string() + " already holds a project (" + names +
           "); give --project a new or empty folder";
}

// Makes the --project folder before anything is sent; empty on success, else why not.
// `made` tells whether the folder itself was made here.
std::string PrepareProjectFolder(const std::filesystem::path& folder, bool& made) {
    std::error_code ec;
    made = false;
    const bool existed = std::filesystem::exists(folder, ec);
    if (existed && !std::filesystem::is_directory(folder, ec))
        return "the project folder " + folder.string() + " is not a folder";
    if (std::string refusal = ProjectFolderRefusal(folder); !refusal.empty()) return refusal;
    if (!existed) {
        std::filesystem::create_directories(folder, ec);
        if (ec) return "cannot make the project folder " + folder.string() + ": " + ec.message();
        made = true;
    }
    return {};
}

// The keys of --keys FILE and, for read and listen, of the --project folder (scan
// --project only saves there); empty on success, else the usage error.
std::string TakeKeysFiles(Options& o) {
    std::string why, fileWarning, projectWarning;
    if (!o.keysFile.empty()) why = TakeKeysFile(o.keysFile, o.keys, fileWarning);
    if (why.empty() && !o.project.empty() && o.command != "scan")
        why = TakeProjectKeys(o.project, o.keys, projectWarning);
    for (const std::string& warning : {fileWarning, projectWarning})
        if (!warning.empty()) std::cerr << "meterscope-bus: warning: " << warning << '\n';
    return why;
}

bool IsHex(char c) { return hex::Nibble(c) >= 0; }
std::uint8_t HexValue(char c) { return static_cast<std::uint8_t>(hex::Nibble(c)); }

// The --id of a read: up to 8 decimal digits, 8 digits with F for open ones, or the full
// secondary address in 16 hexadecimal digits. The selection frame it stands for, or
// nothing when it is none of these.
std::optional<Bytes> SelectionOf(const std::string& id) {
    if (id.size() <= 8 && IsDecimalId(id)) return SelectionFrame(IdBytesFromText(EightCharacterId(id)));
    if (id.size() != 8 && id.size() != 16) return std::nullopt;
    std::array<std::uint8_t, 8> digits{};
    for (std::size_t i = 0; i < 8; ++i) {
        const char c = id[i];
        if ((c < '0' || c > '9') && c != 'F' && c != 'f') return std::nullopt;  // BCD or open
        digits[i] = HexValue(c);
    }
    const IdBytes number = IdBytesFromDigits(digits);
    std::array<std::uint8_t, 4> rest{0xFF, 0xFF, 0xFF, 0xFF};
    if (id.size() == 16) {
        for (std::size_t i = 8; i < 16; ++i)
            if (!IsHex(id[i])) return std::nullopt;
        auto byteAt = [&](std::size_t i) { return static_cast<std::uint8_t>(HexValue(id[i]) << 4 | HexValue(id[i + 1])); };
        // The manufacturer as its 16-bit number (0477 for ACW), least significant byte first.
        rest = {byteAt(10), byteAt(8), byteAt(12), byteAt(14)};
    }
    return LongFrame(kCtrlSndUd, kAddrSelected, 0x52,
                     {number[0], number[1], number[2], number[3], rest[0], rest[1], rest[2], rest[3]});
}

// What the connection dialog takes over: the scan table from the rates, the first entry
// of the table the current combination.
void TakeRates(AppState& state, const std::vector<Combination>& rates) {
    for (ScanEntry& e : state.scanTable) {
        e.enabled = 0;
        for (const Combination& r : rates)
            if (e.baud == r.baud && e.parity == r.parity) e.enabled = 1;
    }
    if (const auto first = FirstTicked(state.scanTable)) state.current = *first;
}

void PrintSlave(const Options& o, const TSlaveM_bus& slave) {
    std::cout << (o.json ? SlaveJson(slave) + "\n" : SlaveTable(slave)) << std::flush;
}

void Warn(Session& s, const std::string& text) {
    s.host.clearProgress();
    std::cerr << "meterscope-bus: " << text << '\n' << std::flush;
}

bool OutputWritten() {
    std::cout.flush();
    return !std::cout.fail() && std::fflush(stdout) == 0 && !std::ferror(stdout);
}

// The end of a session: a lost link wins over every other outcome and is the last line;
// output that could not be written comes next.
int Finish(Session& s, int status) {
    s.host.clearProgress();
    const bool written = OutputWritten();
    if (!written) std::cerr << "meterscope-bus: standard output cannot be written\n";
    if (!s.lost().empty()) {
        std::cerr << "meterscope-bus: " << s.lost() << '\n';
        return kLink;
    }
    return written ? status : kOutput;
}

bool Going(Session& s) { return s.lost().empty() && !s.host.stopped(); }

// Who answers a data request at a primary address: nobody, one meter (valid data answer),
// or a garbled answer (several meters at once). Runs inside an operation.
struct Probe {
    bool answered = false;
    bool valid = false;
    IdBytes id{};
    std::string idText;  // the meter's number as its digits read
    std::string why;     // why a garbled answer fails the check
};

Probe ProbeAddress(Session& s, std::uint8_t address) {
    Probe p;
    // Who answers at the address: a second meter there must show as a collision.
    const CollisionWatch watch(s.bus);
    if (!SendFrame(s.bus, ReqUd2(address)) || !s.bus.ReceiveAnswer()) return p;
    const Bytes& a = s.bus.receivedFrame();
    if (a.empty()) return p;
    p.answered = true;
    if (const char* why = RspUdRejection(a)) {
        s.bus.traceReceived(a, false);
        p.why = why;
        return p;
    }
    s.bus.traceReceived(a, true);
    p.valid = true;
    p.id = {a[7], a[8], a[9], a[10]};
    const std::uint8_t digits[] = {a[10], a[9], a[8], a[7]};
    p.idText = HexBytes(digits, 4);
    std::erase(p.idText, ' ');
    return p;
}

// The answer a RawExchange collected, as a trace line (the exchange writes none).
void TraceRawAnswer(Session& s) {
    const Bytes& a = s.bus.answerBuffer();
    if (!a.empty()) s.bus.trace(RxLine(a), IsAck(a) ? TraceColor::Green : TraceColor::Red);
}

// Why an answer is no well-formed M-Bus frame, or empty when it is one.
std::string AnswerCheck(const Bytes& a) {
    if (a.empty()) return "no answer";
    const std::size_t length = FrameLengthByStart(a);
    char start[3];
    std::snprintf(start, sizeof start, "%02X", a[0]);
    if (length == 0) {
        if (a[0] == 0x68) return "the long frame's start 68 L L 68 does not hold (length bytes differ or fourth byte is not 68h)";
        return std::string(start) + "h is no start of an M-Bus frame (E5h, 10h or 68h)";
    }
    if (a.size() < length)
        return "the frame is cut short: " + std::to_string(a.size()) + " of " + std::to_string(length) + " bytes";
    if (a.size() > length)
        return std::to_string(a.size() - length) + " bytes follow the frame of " + std::to_string(length) +
               " bytes (more than one answer, or a collision)";
    if (length == 1) return {};
    if (a[length - 1] != 0x16) return "stop byte is not 16h";
    unsigned sum = 0;
    for (std::size_t i = length == 5 ? 1 : 4; i < length - 2; ++i) sum += a[i];
    if (a[length - 2] != static_cast<std::uint8_t>(sum)) return "check sum wrong";
    return {};
}

int Scan(const Options& o, Session& s) {
    // A technician needs to hear of every collision: meters that share a primary address
    // answer at once, and the garbled answer is all that shows it.
    if (o.scanKind == "primary")
        s.host.onFrame = [&](FrameDirection direction, const Bytes& bytes, bool accepted) {
            if (direction != FrameDirection::Received || accepted) return;
            const auto& at = s.host.scanPosition();
            const std::string address = at ? std::to_string(at->address) : std::string();
            const std::string rate = at ? " (" + BaudCodeText(at->pass.baud) + " " + ParityCodeText(at->pass.parity) + ")" : "";
            const char* why = RspUdRejection(bytes);
            Warn(s, "collision or garbled answer at primary address " + address + rate + ": " +
                        (why ? why : "not a data answer") + "; more than one meter may use this address");
        };
    // Two meters answering one selection: the scan's own red warning, said once more here.
    s.host.onNotice = [&](const std::string& text, TraceColor color) {
        if (color == TraceColor::Red && text.rfind("WARNING!", 0) == 0) Warn(s, text);
    };
    const ScanOutcome outcome = o.scanKind == "primary" ? ScanByPrimaryAddress(s.bus) : ScanBySecondaryAddress(s.bus);
    s.host.clearProgress();
    for (const TSlaveM_bus& slave : s.state.SlaveList) PrintSlave(o, slave);
    // Combinations the link did not take were not scanned; none taken is a link failure.
    for (const Combination& skipped : s.state.skippedPasses)
        std::cerr << "meterscope-bus: the link did not take " << BaudCodeText(skipped.baud) << ' '
                  << ParityCodeText(skipped.parity) << ": nothing was scanned at it\n";
    if (s.state.passesRun == 0 && !s.state.skippedPasses.empty()) return Finish(s, kLink);
    if (!o.project.empty() && outcome.ran) {
        // Files that turned up while the scan ran are somebody else's.
        std::string error = ProjectFolderRefusal(o.project);
        if (error.empty()) error = SaveProjectFolder(s.state, o.project, s.host.trace());
        if (!error.empty()) {
            std::cerr << "meterscope-bus: the project was not saved: " << error << '\n';
            return Finish(s, kProjectNotSaved);
        }
    }
    return Finish(s, s.state.SlaveList.empty() ? kNothing : kDone);
}

// SND_NKE before a read, so that the meter starts again at its first telegram: to its
// primary address, or, for a read by secondary address, to the meter selected first.
void SndNkeBeforeRead(const Options& o, Session& s, const TSlaveM_bus& slave, const Bytes& selection) {
    bool acknowledged = false;
    if (o.address) {
        acknowledged = SndNkeToAddress(s.bus, static_cast<std::uint8_t>(*o.address), slave.BaudRate, slave.parity);
        TraceRawAnswer(s);
    } else if (SendFrame(s.bus, selection, SelectionTxLine(selection)) && s.bus.ReceiveAnswer() &&
               IsSelectionAck(s.bus.receivedFrame())) {
        s.bus.trace(RxLine(Bytes{s.bus.receivedFrame().front()}), TraceColor::Green);
        const std::size_t before = s.host.answerLines();
        SendExpectingAck(s.bus, SndNke(kAddrSelected));
        acknowledged = s.host.answerLines() > before && IsAck(s.bus.receivedFrame());
    }
    if (!acknowledged && Going(s))
        Warn(s, "SND_NKE was not acknowledged; the read may not start at the first telegram");
}

int Read(const Options& o, Session& s) {
    TSlaveM_bus slave;
    slave.BaudRate = o.rate.baud;
    slave.parity = o.rate.parity;
    Bytes selection;
    if (o.address) {
        slave.Primary_Addresss = static_cast<std::uint16_t>(*o.address);
    } else {
        selection = *SelectionOf(o.id);
        slave.Secondary_Addresss = o.id.size() <= 8 && IsDecimalId(o.id) ? EightCharacterId(o.id) : o.id;
    }
    const std::string asked = slave.Secondary_Addresss;
    OperationScope scope(s.bus);
    s.state.operationFlag = true;
    if (o.sndNke) SndNkeBeforeRead(o, s, slave, selection);
    bool ok = false;
    for (int attempt = 0; attempt <= o.retries.value_or(0) && !ok && Going(s); ++attempt) {
        s.state.operationFlag = true;
        ok = o.address ? ReadSlavePrimary(s.bus, slave) : ReadSlaveSecondary(s.bus, slave, selection);
    }
    s.state.operationFlag = false;
    s.host.clearProgress();
    const std::string meter =
        "the meter at " + (o.address ? "primary address " + std::to_string(*o.address)
                                     : (o.id.size() == 16 ? "secondary address " : "identification number ") + asked);
    if (!ok) {
        if (s.lost().empty()) std::cerr << "meterscope-bus: no data answer from " << meter << '\n';
        return Finish(s, kNothing);
    }
    PrintSlave(o, slave);
    if (RecordsWithheld(slave)) {
        std::cout.flush();
        Warn(s, "the records of " + meter + " are not shown: " + slave.securityText);
        return Finish(s, kNothing);
    }
    return Finish(s, kDone);
}

int Send(const Options& o, Session& s) {
    const ParsedFrame frame = ParseCustomFrame(o.frame);
    s.bus.trace(TxLine(frame.bytes), TraceColor::Blue);
    s.host.setQuietMessages(true);  // the reasons are told below, in plain words
    const CustomSend sent = SendCustomFrame(s.bus, o.frame);
    s.host.setQuietMessages(false);
    s.host.clearProgress();
    if (sent.result != CustomSendResult::Answered) {
        if (s.lost().empty()) {
            s.bus.trace("Error: The device have never replied!", TraceColor::Red);
            std::cerr << "meterscope-bus: no answer to " << HexBytes(frame.bytes.data(), frame.bytes.size()) << '\n';
        }
        return Finish(s, kNothing);
    }
    const Bytes answerBytes = s.bus.answerBuffer();
    const std::string check = AnswerCheck(answerBytes);
    s.bus.trace(RxLine(answerBytes), check.empty() ? TraceColor::Green : TraceColor::Red);
    std::string answer = sent.answerLine;
    while (!answer.empty() && answer.back() == ' ') answer.pop_back();
    if (o.json) {
        json::Writer w;
        w.beginObject().field("answer", answer);
        if (!check.empty()) w.field("check", check);
        w.endObject();
        std::cout << w.text() << '\n';
    } else {
        std::cout << answer << '\n';
    }
    if (!check.empty()) {
        std::cout.flush();
        std::cerr << "meterscope-bus: the answer fails a check: " << check << '\n';
        return Finish(s, kNothing);
    }
    return Finish(s, kDone);
}

// The sniffer of the command line. Over UDP each datagram is a frame, as in the window;
// on serial links and gateways the bytes are cut into frames by their structure. Every
// meter heard is handed on at once and not kept, so that a listener that runs for days
// keeps its memory.
void ListenByShape(Session& s, int gapMs, const std::function<void(const TSlaveM_bus&)>& onMeter) {
    Bus& bus = s.bus;
    OperationScope scope(bus, ScopeKind::Sniffer);
    if (!scope) return;
    AppState& state = bus.state();
    Clock& clock = bus.clock();
    state.operationFlag = false;
    state.snifferFlag = false;
    bus.trace("--Init Sniffer Mode--", TraceColor::Black);
    DatagramPort* datagrams = bus.datagramPort();
    if (datagrams) datagrams->slot().clearQueue();
    state.snifferFlag = true;
    const bool udp = bus.datagramLink();
    // Over UDP the hardware is told to listen; on a serial port nothing is sent.
    if (bus.hardwareListens()) bus.InitHardware(state.current.baud, state.current.parity);
    ByteStream* port = bus.byteStream();
    if (port && !udp) {
        port->discardInput();
        port->discardOutput();
    }
    std::vector<TSlaveM_bus> heard;
    auto take = [&](const Bytes& frame) {
        TakeSniffedFrame(bus, frame, heard);
        for (const TSlaveM_bus& slave : heard) onMeter(slave);
        heard.clear();
    };
    constexpr int kWaitMs = 10, kSleepMs = 2;
    FrameCutter cutter;
    Bytes frame;
    std::array<std::uint8_t, 4096> chunk{};
    std::int64_t lastByteAt = clock.nowMs();
    while (state.snifferFlag) {
        if (udp) {
            if (datagrams) {
                if (const std::size_t lost = datagrams->slot().takeOverflow(); lost > 0)
                    bus.trace("Error: " + std::to_string(lost) + " datagrams lost, receive queue full",
                              TraceColor::Red);
            }
            if (ReadDatagramFrame(bus, frame)) take(frame);
            continue;
        }
        if (port && port->canWaitForInput())
            port->waitForInput(kWaitMs);  // returns at the next byte
        else
            clock.sleepMs(kSleepMs);
        bus.host().processMessages();
        if (port && port->bytesWaiting() > 0) {
            const int got = port->read(chunk.data(), static_cast<int>(chunk.size()));
            if (got > 0) {
                cutter.feed(chunk.data(), static_cast<std::size_t>(got));
                lastByteAt = clock.nowMs();
            }
        }
        while (const auto piece = cutter.next(clock.nowMs() - lastByteAt, gapMs)) take(*piece);
    }
    // What was heard up to the end is still shown.
    while (!cutter.empty())
        if (const auto piece = cutter.next(std::numeric_limits<std::int64_t>::max(), gapMs)) take(*piece);
}

int Listen(const Options& o, Session& s) {
    int frames = 0;
    s.host.setKeepTrace(false);
    s.host.onFrame = [&](FrameDirection direction, const Bytes& bytes, bool) {
        ++frames;
        const char* who = direction == FrameDirection::Sent       ? "master"
                          : direction == FrameDirection::Received ? "slave"
                                                                  : "unrecognised";
        const std::string hex = HexBytes(bytes.data(), bytes.size());
        const std::string time = NowIso8601();
        if (o.json)
            std::cout << FrameJson(time, who, hex) << '\n';
        else
            std::cout << time << "  " << who << "  " << hex << '\n';
        std::cout.flush();
        // Output nobody can read ends listening.
        if (std::cout.fail()) CliHost::interrupted() = true;
    };
    s.host.onDatagramsLost = [&](std::size_t count) {
        Warn(s, std::to_string(count) + " datagrams lost, receive queue full");
    };
    if (o.seconds) s.host.setDeadline(s.clock.nowMs() + *o.seconds * 1000LL);
    ListenByShape(s, o.gap.value_or(30), [&](const TSlaveM_bus& slave) {
        PrintSlave(o, slave);
        if (std::cout.fail()) CliHost::interrupted() = true;
    });
    return Finish(s, frames > 0 ? kDone : kNothing);
}

// What another meter at the address means for a command; empty when nothing speaks
// against it. Runs the probe inside the command's operation.
std::string SharedAddressRefusal(Session& s, std::uint8_t address, const std::string& consequence) {
    const Probe p = ProbeAddress(s, address);
    if (!p.answered || p.valid) return {};
    return "more than one meter seems to answer at primary address " + std::to_string(address) +
           " (the answer is garbled: " + p.why + "): " + consequence;
}

int Refuse(Session& s, const std::string& why) {
    s.state.operationFlag = false;
    if (!s.lost().empty()) return Finish(s, kLink);
    Warn(s, why + ". Nothing was changed; add --force to send anyway");
    return Finish(s, kRefused);
}

int SetAddress(const Options& o, Session& s) {
    const int newAddress = std::stoi(o.newValue);
    TSlaveM_bus slave;
    slave.Secondary_Addresss = EightCharacterId(o.id);
    slave.Primary_Addresss = static_cast<std::uint16_t>(newAddress);
    slave.BaudRate = o.rate.baud;
    slave.parity = o.rate.parity;
    OperationScope scope(s.bus);
    s.state.operationFlag = true;
    if (!o.force) {
        // Two meters at one address collide on every read by it.
        const Probe p = ProbeAddress(s, static_cast<std::uint8_t>(newAddress));
        if (p.answered && !(p.valid && p.id == IdBytesFromText(slave.Secondary_Addresss))) {
            return Refuse(s, "primary address " + std::to_string(newAddress) +
                                 (p.valid ? " is used already by the meter " + p.idText
                                          : " is used already: the answer there is garbled (" + p.why + ")") +
                                 "; meters that share an address collide");
        }
    }
    bool ok = false;
    for (int attempt = 0; attempt <= o.retries.value_or(0) && !ok && Going(s); ++attempt) {
        s.state.operationFlag = true;
        ok = SetPrimaryAddressByIdentificationNumber(s.bus, slave);
    }
    s.state.operationFlag = false;
    s.host.clearProgress();
    if (o.json) {
        json::Writer w;
        w.beginObject().field("id", slave.Secondary_Addresss).field("primary", newAddress).field("changed", ok ? 1 : 0).endObject();
        std::cout << w.text() << '\n';
    } else {
        std::cout << (ok ? "changed: " : "not changed: ") << slave.Secondary_Addresss << " -> primary address "
                  << newAddress << '\n';
    }
    return Finish(s, ok ? kDone : kNothing);
}

int SetId(const Options& o, Session& s) {
    TSlaveM_bus slave;
    slave.Primary_Addresss = static_cast<std::uint16_t>(*o.address);
    slave.Secondary_Addresss = EightCharacterId(o.newValue);
    slave.BaudRate = o.rate.baud;
    slave.parity = o.rate.parity;
    OperationScope scope(s.bus);
    s.state.operationFlag = true;
    if (!o.force) {
        const std::string refusal = SharedAddressRefusal(
            s, static_cast<std::uint8_t>(*o.address),
            "a new identification number sent to this address would reach all of them; give each meter its own "
            "primary address first (set-address)");
        if (!refusal.empty()) return Refuse(s, refusal);
    }
    const bool ok = Going(s) && SetIdentificationNumberByPrimaryAddress(s.bus, slave);
    s.state.operationFlag = false;
    s.host.clearProgress();
    if (o.json) {
        json::Writer w;
        w.beginObject().field("primary", *o.address).field("id", slave.Secondary_Addresss).field("changed", ok ? 1 : 0).endObject();
        std::cout << w.text() << '\n';
    } else {
        std::cout << (ok ? "changed: " : "not changed: ") << "primary address " << *o.address << " -> id "
                  << slave.Secondary_Addresss << '\n';
    }
    return Finish(s, ok ? kDone : kNothing);
}

int SetBaud(const Options& o, Session& s, std::uint8_t newCode) {
    TSlaveM_bus slave;
    slave.Secondary_Addresss = EightCharacterId(o.id);
    slave.BaudRate = o.rate.baud;
    slave.parity = o.rate.parity;
    OperationScope scope(s.bus);
    bool ok = false;
    for (int attempt = 0; attempt <= o.retries.value_or(0) && !ok && Going(s); ++attempt) {
        s.state.operationFlag = true;
        ok = ChangeBaudRate(s.bus, slave, newCode);
    }
    s.state.operationFlag = false;
    s.host.clearProgress();
    const int baud = BaudRateOf(newCode);
    if (o.json) {
        json::Writer w;
        w.beginObject().field("id", slave.Secondary_Addresss).field("baud", baud).field("changed", ok ? 1 : 0).endObject();
        std::cout << w.text() << '\n';
    } else {
        std::cout << (ok ? "changed: " : "not changed: ") << slave.Secondary_Addresss << " -> " << baud << " bps\n";
    }
    return Finish(s, ok ? kDone : kNothing);
}

int Reset(const Options& o, Session& s) {
    OperationScope scope(s.bus);
    s.state.operationFlag = true;
    bool ok = false;
    if (o.all) {
        ok = ApplicationResetToAll(s.bus);
    } else {
        const auto address = static_cast<std::uint8_t>(*o.address);
        if (!o.force) {
            const std::string refusal =
                SharedAddressRefusal(s, address, "the application reset would reach all of them");
            if (!refusal.empty()) return Refuse(s, refusal);
        }
        ok = Going(s) && ApplicationResetToAddress(s.bus, address, o.rate.baud, o.rate.parity);
    }
    TraceRawAnswer(s);
    s.state.operationFlag = false;
    s.host.clearProgress();
    const std::string target = o.all ? "all" : std::to_string(*o.address);
    if (o.json) {
        json::Writer w;
        w.beginObject().field("reset", target).field("acknowledged", ok ? 1 : 0).endObject();
        std::cout << w.text() << '\n';
    } else if (o.all) {
        std::cout << "reset: all meters, " << (ok ? "acknowledged" : "no acknowledge (meters need not answer a broadcast)")
                  << '\n';
    } else {
        std::cout << "reset: primary address " << target << (ok ? ", acknowledged" : ", not acknowledged") << '\n';
    }
    // A broadcast is sent, not answered: only a reset to one address needs its acknowledge.
    return Finish(s, ok || o.all ? kDone : kNothing);
}

// Every check that needs no bus, so that a wrong command line is told before the link is
// opened or anything is sent. Empty when the command line is good.
std::string Check(const Options& o, const LinkAddress& link, std::uint8_t& newBaudCode) {
    const std::string idRule = "it must have up to 8 decimal digits";
    if (o.command == "scan") {
        if (o.scanKind != "primary" && o.scanKind != "secondary")
            return o.scanKindGiven ? "scan primary or scan secondary, not '" + o.scanKind + "'"
                                   : "scan primary or scan secondary";
        if (TakesOneRateOnly(link.kind) && o.rates.size() > 1)
            return "a raw TCP gateway runs the bus at the one rate set on the gateway: give one --rates "
                   "entry, or use rfc2217:HOST:PORT if the gateway supports it";
        if (TakesOneRateOnly(link.kind) && o.rates.empty())
            return "a raw TCP gateway runs the bus at the rate set on the gateway: give that rate with --rates, "
                   "e.g. --rates 2400E";
    }
    if (o.command == "read") {
        if (o.address.has_value() == !o.id.empty()) return "read needs --address N or --id ID";
        if (!o.id.empty() && !SelectionOf(o.id))
            return "the identification number \"" + o.id + "\" is not valid: " + idRule +
                   ", or 16 hexadecimal digits (number, manufacturer, version, medium; F leaves a digit open)";
    }
    if (o.command == "set-address" || o.command == "set-baud") {
        if (o.id.empty() || o.newValue.empty())
            return o.command + " needs --id NNNNNNNN and --new " + (o.command == "set-address" ? "N" : "BAUD");
        if (o.id.size() > 8 || !IsDecimalId(o.id))
            return "the identification number \"" + o.id + "\" is not valid: " + idRule;
    }
    if (o.command == "set-address") {
        int n = 0;
        if (!ParseInt(o.newValue, n) || n > 250)
            return "the primary address must be 0 to 250: --new needs a number from 0 to 250, not '" + o.newValue + "'";
    }
    if (o.command == "set-baud") {
        int baud = 0;
        const BaudRow* row = ParseInt(o.newValue, baud) ? FindRow(kBaudRows, &BaudRow::rate, baud) : nullptr;
        if (!row)
            return "--new needs a baud rate: " + BaudRatesText(", ", " or ") + ", not '" + o.newValue + "'";
        newBaudCode = row->code;
        if (newBaudCode == o.rate.baud)
            return "the meter is at " + o.newValue + " bps already (--rate gives the rate it has now)";
    }
    if (o.command == "set-id") {
        if (!o.address || o.newValue.empty()) return "set-id needs --address N and --new NNNNNNNN";
        if (o.newValue.size() > 8 || !IsDecimalId(o.newValue))
            return "the identification number \"" + o.newValue + "\" is not valid: " + idRule;
    }
    if (o.command == "reset" && o.address.has_value() == o.all) return "reset needs --address N or --all";
    return {};
}

extern "C" void OnInterrupt(int) { CliHost::interrupted() = true; }

}  // namespace

int main(int argc, char** argv) {
    std::span<char*> args(argv + 1, static_cast<std::size_t>(argc > 0 ? argc - 1 : 0));
    if (args.empty()) {
        std::cerr << kUsageText << CliLinkHelp() << kUsageTail;
        return kUsage;
    }
    const std::string_view first = args[0];
    if (first == "--version") {
        std::cout << "meterscope-bus " << kProgramVersion << '\n';
        return OutputWritten() ? kDone : kOutput;
    }
    if (first == "--help" || first == "-h") {
        std::cout << kUsageText << CliLinkHelp() << kUsageTail;
        return OutputWritten() ? kDone : kOutput;
    }
    if (first == "monitor") return RunMonitor(args.subspan(1), argv[0]);
    Options o;
    o.command = std::string(first);
    const auto help = kCommandHelp.find(o.command);
    if (help == kCommandHelp.end()) return Usage("unknown command '" + o.command + "'");
    const std::string parseError = ParseOptions(args.subspan(1), o);
    if (o.help) {
        std::cout << help->second;
        return OutputWritten() ? kDone : kOutput;
    }
    if (!parseError.empty()) return Usage(parseError);
    if (o.link.empty()) return Usage(o.command + " needs --link");
    std::string error;
    const LinkAddress link = ParseLinkAddress(o.link, error);
    if (!error.empty()) return Usage(error);
    if (o.command == "send" && o.frame.empty()) return Usage("send needs the frame, e.g. \"10 40 01 41 16\"");
    if (o.command == "send") {
        // The window's own parser: the same separators, and a token that is not a byte
        // refuses the frame, so a typo never sends a frame other than the one meant.
        if (const std::string why = CustomFrameRefusal(ParseCustomFrame(o.frame)); !why.empty())
            return Usage(why);
    }
    // A frame without a byte is told here, before the link is opened.
    if (o.command == "send" && ParseCustomFrame(o.frame).bytes.empty())
        return Usage("send needs the frame, e.g. \"10 40 01 41 16\"");
    std::uint8_t newBaudCode = 0;
    if (const std::string why = Check(o, link, newBaudCode); !why.empty()) return Usage(why);
    if (const std::string why = TakeKeysFiles(o); !why.empty()) return Usage(why);

    bool madeProjectFolder = false;
    if (o.command == "scan" && !o.project.empty())
        if (const std::string why = PrepareProjectFolder(o.project, madeProjectFolder); !why.empty())
            return Usage(why);

    int qtArgc = 1;
    QCoreApplication app(qtArgc, argv);
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);

    Session s(!o.quiet && o.command == "scan");
    s.host.setTraceToStderr(o.trace);
    s.state.options.timing.window = o.window;
    s.state.options.cutAfterEnabled = 1;
    s.state.options.cutAfterLimit = o.telegrams.value_or(1);
    s.state.keys = std::move(o.keys);
    if (o.command == "scan")
        TakeRates(s.state, o.rates.empty() ? std::vector<Combination>{{1, 0}} : o.rates);
    else
        TakeRates(s.state, {o.rate});
    if (const std::string why = s.open(link, o.command != "scan"); !why.empty()) {
        std::cerr << "meterscope-bus: " << why << '\n';
        if (madeProjectFolder) {
            std::error_code ignored;
            std::filesystem::remove(o.project, ignored);  // only while it is still empty
        }
        return kLink;
    }
    if (o.command == "scan") return Scan(o, s);
    if (o.command == "read") return Read(o, s);
    if (o.command == "send") return Send(o, s);
    if (o.command == "listen") return Listen(o, s);
    if (o.command == "set-address") return SetAddress(o, s);
    if (o.command == "set-id") return SetId(o, s);
    if (o.command == "set-baud") return SetBaud(o, s, newBaudCode);
    return Reset(o, s);
}
