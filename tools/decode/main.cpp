// meterscope-decode: decodes RSP_UD telegrams copied from a log.
//
//   meterscope-decode [--keys FILE] [--key HEX] ["68 1F 1F 68 08 ..." ...]   one frame per argument
//   meterscope-decode [--keys FILE] [--key HEX] < frames.txt                one frame per line
//   meterscope-decode --help | --version
//
// A line "frame | frame | ..." is one read of several telegrams: records of a telegram
// that ended with DIF 1Fh are continued by the next. Output: one JSON object per line,
// {"slave": {...}, "records": [...]} or {"error": "..."}; an encrypted telegram adds
// "security" between the two. The exit status is 1 when any frame was rejected or could
// not be decrypted, 2 for bad options or a bad keys file.
//
// Keys: --keys FILE gives a key per meter (crypto/KeyStore.h), --key HEX one key for every
// telegram (used where the file has none). No key is ever printed.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "FrameText.h"
#include "KeyOptions.h"
#include "bus/Frames.h"
#include "crypto/SecuredTelegram.h"
#include "json/JsonWriter.h"
#include "RecordJson.h"
#include "decode/Decode.h"
#include "project/ConfigExport.h"

namespace {

std::string ErrorLine(const std::string& reason) {
    ms::json::Writer w;
    w.beginObject().field("error", reason).endObject();
    return w.text();
}

// Decodes one input line; returns the JSON line and whether every frame was accepted and,
// where encrypted, decrypted. A telegram that cannot be decrypted ends the sequence: its
// header is shown, with the reason, and none of its records.
std::pair<std::string, bool> DecodeLine(std::string_view line, const ms::DecodeStamp& stamp,
                                        const ms::crypto::KeyStore& keys) {
    const auto parts = ms::cli::SplitSequence(line);
    ms::TSlaveM_bus slave;
    ms::RecordDecoderState state;
    std::vector<std::uint8_t> frame;
    ms::crypto::SecuredTelegram shown;  // the failure, else the last decrypted telegram
    std::size_t shownFrame = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string where = parts.size() > 1 ? "frame " + std::to_string(i + 1) + ": " : "";
        if (!ms::cli::ParseHexFrame(parts[i], frame)) {
            return {ErrorLine(where + "not hexadecimal text"), false};
        }
        if (const char* reason = ms::RspUdRejection(frame)) {
            return {ErrorLine(where + reason), false};
        }
        auto t = ms::crypto::DecodeSecuredSlave(frame.data(), frame.size(), keys, slave,
                                                slave.BaudRate, slave.parity, state,
                                                ms::WalkMode::Read, stamp);
        if (t.status != ms::crypto::SecurityStatus::Plain) {
            shown = std::move(t);
            shownFrame = i + 1;
            if (!shown.ShowsRecords()) {
                slave.Variables.clear();
                break;
            }
        }
    }
    ms::json::Writer w;
    w.beginObject().key("slave");
    ms::cli::WriteSlave(w, slave);
    if (shown.status != ms::crypto::SecurityStatus::Plain) {
        w.key("security").beginObject();
        if (parts.size() > 1) w.field("frame", shownFrame);
        w.field("mode", shown.mode).field("status", shown.Name()).field("text", shown.Text());
        w.endObject();
    }
    w.key("records").beginArray();
    for (const auto& r : slave.Variables) ms::cli::WriteRecord(w, r);
    w.endArray().endObject();
    return {w.text(), shown.ShowsRecords()};
}

bool IsBlankLine(const std::string& line) {
    return line.find_first_not_of(" \t\r") == std::string::npos;
}

}  // namespace

constexpr const char* kUsage =
    "usage: meterscope-decode [--keys FILE] [--key HEX] [FRAME ...] | --help | --version\n";

// Takes the key options in front of the frames; returns the index of the first frame
// argument, or -1 after writing the reason to standard error.
static int ReadKeyOptions(int argc, char** argv, ms::crypto::KeyStore& keys) {
    int i = 1;
    while (i < argc) {
        std::string_view arg = argv[i];
        if (arg == "--") return i + 1;
        const bool isKey = arg == "--key" || arg.rfind("--key=", 0) == 0;
        const bool isKeys = arg == "--keys" || arg.rfind("--keys=", 0) == 0;
        if (!isKey && !isKeys) return i;
        char* value = nullptr;
        if (const auto eq = arg.find('='); eq != std::string_view::npos) {
            value = argv[i] + eq + 1;
        } else if (i + 1 < argc) {
            value = argv[++i];
        } else {
            std::cerr << "meterscope-decode: " << arg << " needs a value\n" << kUsage;
            return -1;
        }
        std::string warning;
        const std::string error = isKey ? ms::cli::TakeKeyArgument(value, keys)
                                        : ms::cli::TakeKeysFile(value, keys, warning);
        if (!error.empty()) {
            std::cerr << "meterscope-decode: " << error << '\n';
            return -1;
        }
        if (!warning.empty()) std::cerr << "meterscope-decode: warning: " << warning << '\n';
        ++i;
    }
    return i;
}

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    // Only a lone option: a frame is never taken for one.
    if (argc == 2 && (std::string(argv[1]) == "-h" || std::string(argv[1]) == "--help")) {
        std::cout << kUsage
                  << "Decodes M-Bus RSP_UD frames written as hexadecimal bytes (blanks allowed),\n"
                     "one per argument or, without arguments, one per line of standard input.\n"
                     "Frames joined by \" | \" are decoded as one multi-telegram read.\n"
                     "Prints one JSON object per frame; exits 1 if any frame was rejected or\n"
                     "could not be decrypted.\n"
                     "\n"
                     "Encrypted telegrams (security modes 5 and 7) are decrypted with:\n"
                     "  --keys FILE  a key per meter, one a line: IDENTIFICATION-NUMBER KEY, or\n"
                     "               IDENTIFICATION-NUMBER MANUFACTURER VERSION MEDIUM KEY where\n"
                     "               meters share a number; # begins a comment. Keep the file\n"
                     "               owner-only (chmod 600).\n"
                     "  --key HEX    one key (32 hexadecimal digits) for every telegram whose meter\n"
                     "               has none in the keys file. A key given on the command line is\n"
                     "               visible to other users of this machine in the process list:\n"
                     "               prefer --keys FILE.\n"
                     "A telegram that cannot be decrypted shows its header and, under \"security\",\n"
                     "the reason, without records. Keys are never printed.\n";
        return 0;
    }
    if (argc == 2 && std::string(argv[1]) == "--version") {
        std::cout << "meterscope-decode " << ms::kProgramVersion << '\n';
        return 0;
    }
    ms::crypto::KeyStore keys;
    const int first = ReadKeyOptions(argc, argv, keys);
    if (first < 0) return 2;
    if (first == argc && ::isatty(STDIN_FILENO) == 1) {
        // Typed frames are welcome, but a silent wait would look like a hang.
        std::cerr << kUsage
                  << "Reading frames from the terminal, one a line; Ctrl+D ends.\n";
    }
    const ms::DecodeStamp stamp = ms::CurrentDecodeStamp();
    bool allGood = true;
    const auto handle = [&](const std::string& line) {
        auto [out, ok] = DecodeLine(line, stamp, keys);
        allGood = allGood && ok;
        std::cout << out << '\n';
    };
    if (first < argc) {
        for (int i = first; i < argc; ++i) handle(argv[i]);
    } else {
        std::string line;
        while (std::getline(std::cin, line)) {
            if (!IsBlankLine(line)) handle(line);
        }
    }
    std::cout.flush();
    return allGood ? 0 : 1;
}
