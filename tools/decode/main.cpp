// meterscope-decode: decodes RSP_UD telegrams copied from a log.
//
//   meterscope-decode ["68 1F 1F 68 08 ..." ...]    one frame per argument
//   meterscope-decode < frames.txt                   one frame per line
//   meterscope-decode --help | --version
//
// A line "frame | frame | ..." is one read of several telegrams: records of a telegram
// that ended with DIF 1Fh are continued by the next. Output: one JSON object per line,
// {"slave": {...}, "records": [...]} or {"error": "..."}; the exit status is 1 when any
// frame was rejected.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "FrameText.h"
#include "bus/Frames.h"
#include "JsonWriter.h"
#include "RecordJson.h"
#include "decode/Decode.h"
#include "project/ConfigExport.h"

namespace {

std::string ErrorLine(const std::string& reason) {
    ms::json::Writer w;
    w.beginObject().field("error", reason).endObject();
    return w.text();
}

// Decodes one input line; returns the JSON line and whether every frame was accepted.
std::pair<std::string, bool> DecodeLine(std::string_view line, const ms::DecodeStamp& stamp) {
    const auto parts = ms::cli::SplitSequence(line);
    ms::TSlaveM_bus slave;
    ms::RecordDecoderState state;
    std::vector<std::uint8_t> frame;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string where = parts.size() > 1 ? "frame " + std::to_string(i + 1) + ": " : "";
        if (!ms::cli::ParseHexFrame(parts[i], frame)) {
            return {ErrorLine(where + "not hexadecimal text"), false};
        }
        if (const char* reason = ms::RspUdRejection(frame)) {
            return {ErrorLine(where + reason), false};
        }
        ms::DecodeSlaveHeader(frame.data(), frame.size(), slave, slave.BaudRate, slave.parity,
                              true, state, ms::WalkMode::Read, stamp);
    }
    ms::json::Writer w;
    w.beginObject().key("slave");
    ms::cli::WriteSlave(w, slave);
    w.key("records").beginArray();
    for (const auto& r : slave.Variables) ms::cli::WriteRecord(w, r);
    w.endArray().endObject();
    return {w.text(), true};
}

bool IsBlankLine(const std::string& line) {
    return line.find_first_not_of(" \t\r") == std::string::npos;
}

}  // namespace

constexpr const char* kUsage = "usage: meterscope-decode [FRAME ...] | --help | --version\n";

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    // Only a lone option: a frame is never taken for one.
    if (argc == 2 && (std::string(argv[1]) == "-h" || std::string(argv[1]) == "--help")) {
        std::cout << kUsage
                  << "Decodes M-Bus RSP_UD frames written as hexadecimal bytes (blanks allowed),\n"
                     "one per argument or, without arguments, one per line of standard input.\n"
                     "Frames joined by \" | \" are decoded as one multi-telegram read.\n"
                     "Prints one JSON object per frame; exits 1 if any frame was rejected.\n";
        return 0;
    }
    if (argc == 2 && std::string(argv[1]) == "--version") {
        std::cout << "meterscope-decode " << ms::kProgramVersion << '\n';
        return 0;
    }
    if (argc == 1 && ::isatty(STDIN_FILENO) == 1) {
        // Typed frames are welcome, but a silent wait would look like a hang.
        std::cerr << kUsage
                  << "Reading frames from the terminal, one a line; Ctrl+D ends.\n";
    }
    const ms::DecodeStamp stamp = ms::CurrentDecodeStamp();
    bool allGood = true;
    const auto handle = [&](const std::string& line) {
        auto [out, ok] = DecodeLine(line, stamp);
        allGood = allGood && ok;
        std::cout << out << '\n';
    };
    if (argc > 1) {
        for (int i = 1; i < argc; ++i) handle(argv[i]);
    } else {
        std::string line;
        while (std::getline(std::cin, line)) {
            if (!IsBlankLine(line)) handle(line);
        }
    }
    std::cout.flush();
    return allGood ? 0 : 1;
}
