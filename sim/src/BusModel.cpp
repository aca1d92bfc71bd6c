#include "sim/BusModel.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <optional>
#include <sstream>

#include "BehaviourKeys.h"
#include "TextParse.h"
#include "Wire.h"

namespace sim {
namespace {

std::string Trim(const std::string& s) {
    auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

std::optional<std::uint16_t> ParseManufacturer(const std::string& text) {
    if (text.size() == 3 && std::all_of(text.begin(), text.end(), [](char c) {
            return std::isalpha(static_cast<unsigned char>(c));
        })) {
        std::uint16_t code = 0;
        for (char c : text) code = static_cast<std::uint16_t>((code << 5) | (std::toupper(c) - 64));
        return code;
    }
    auto n = ParseNumber(text);
    if (!n || *n < 0 || *n > 0xFFFF) return std::nullopt;
    return static_cast<std::uint16_t>(*n);
}

struct Block {
    int line = 0;
    MeterDefinition meter;
    // Header fields set by keys; applied after the telegrams so that they win over
    // the header of a whole frame whatever their order.
    std::vector<std::pair<std::string, std::string>> fields;
    std::vector<std::pair<int, ms::Bytes>> telegrams;
};

std::string At(int line, const std::string& what) {
    return "line " + std::to_string(line) + ": " + what;
}

std::string ApplyField(MeterDefinition& s, const std::string& key, const std::string& value) {
    auto byteValue = [&](std::uint8_t& target) -> std::string {
        auto n = ParseNumber(value);
        if (!n || *n < 0 || *n > 255) return key + " must be a number 0..255, not '" + value + "'";
        target = static_cast<std::uint8_t>(*n);
        return {};
    };
    if (key == "name") {
        s.name = value;
    } else if (key == "primary") {
        auto n = ParseNumber(value);
        if (!n || *n < 0 || *n > 250) return "primary address must be 0..250, not '" + value + "'";
        s.primary = static_cast<int>(*n);
    } else if (key == "id") {
        if (value.empty() || value.size() > 8 ||
            !std::all_of(value.begin(), value.end(),
                         [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
            return "id must be 1 to 8 digits (0-9, A-F), not '" + value + "'";
        s.id = std::string(8 - value.size(), '0') + value;
        for (auto& c : s.id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    } else if (key == "manufacturer") {
        auto m = ParseManufacturer(value);
        if (!m)
            return "manufacturer must be three letters or a number 0..0xFFFF, not '" + value + "'";
        s.manufacturer = *m;
    } else if (key == "version") {
        return byteValue(s.version);
    } else if (key == "medium") {
        return byteValue(s.medium);
    } else if (key == "status") {
        return byteValue(s.status);
    } else if (key == "baud") {
        auto n = ParseNumber(value);
        auto code = n ? BaudCodeForRate(*n) : std::nullopt;
        if (!code)
            return "baud must be one of " + ms::BaudRatesText(" ", " ") + ", not '" + value + "'";
        s.baud = *code;
    } else if (key == "parity") {
        const ms::ParityRow* row = ms::ParityRowOfWord(value);
        if (!row) return "parity must be none, odd or even, not '" + value + "'";
        s.parity = row->code;
    } else if (key == "fault") {
        std::istringstream in(Lower(value));
        std::string kind, extra;
        in >> kind;
        if (kind == "none")
            s.fault = Fault::None;
        else if (kind == "silent")
            s.fault = Fault::Silent;
        else if (kind == "badchecksum")
            s.fault = Fault::BadChecksum;
        else if (kind == "late") {
            in >> extra;
            auto n = ParseNumber(extra);
            if (!n || *n < 0 || *n > 600000) return "fault late needs a delay in ms (0..600000)";
            s.fault = Fault::Late;
            s.lateMs = static_cast<int>(*n);
        } else {
            return "fault must be none, silent, late <ms> or badchecksum, not '" + value + "'";
        }
    } else if (key == "key") {
        // The key itself is never quoted back.
        auto k = ms::crypto::MeterKey::FromHex(value);
        if (!k) return "key must be 32 hexadecimal digits";
        s.key = *k;
        if (s.security == 0) s.security = 5;
    } else if (key == "security") {
        auto n = ParseNumber(value);
        if (!n || (*n != 0 && *n != 5 && *n != 7))
            return "security must be 0, 5 or 7, not '" + value + "'";
        s.security = static_cast<int>(*n);
    } else if (key == "delay") {
        auto n = ParseNumber(value);
        if (!n || *n < 0 || *n > 600000) return "delay must be 0..600000 ms, not '" + value + "'";
        s.delayMs = static_cast<int>(*n);
    } else {
        bool known = false;
        auto error = ApplyBehaviourField(s, key, value, known);
        if (!known) return "unknown key '" + key + "'";
        return error;
    }
    return {};
}

std::string ReadTelegram(const std::string& value, const std::filesystem::path& baseDir,
                         ms::Bytes& out) {
    std::string text = value;
    if (Lower(value).ends_with(".hex")) {
        std::filesystem::path path = value;
        if (path.is_relative()) path = baseDir / path;
        std::ifstream in(path, std::ios::binary);
        if (!in) return "cannot read telegram file '" + path.string() + "'";
        std::ostringstream content;
        content << in.rdbuf();
        text = content.str();
    }
    if (!ParseHexText(text, out) || out.empty()) return "telegram is not hexadecimal byte text";
    return {};
}

std::string Finish(Block& block) {
    auto& s = block.meter;
    bool headerTaken = false;
    for (auto& [line, bytes] : block.telegrams) {
        // Anything framed like 68 L L 68 ... 16 is taken as a whole frame and must be one.
        if (bytes.size() >= 6 && bytes[0] == 0x68 && bytes[3] == 0x68 && bytes.back() == 0x16) {
            MeterDefinition fromFrame;
            auto error = TakeApartFrame(bytes, fromFrame);
            if (!error.empty()) return At(line, error);
            if (!headerTaken) {  // the first whole frame gives the header fields
                auto telegrams = std::move(s.telegrams);
                s = fromFrame;
                s.telegrams = std::move(telegrams);
                headerTaken = true;
            }
            s.telegrams.push_back(fromFrame.telegrams.front());
        } else {
            if (EndsWithMoreFollows(bytes)) bytes.pop_back();
            s.telegrams.push_back(bytes);
        }
    }
    for (auto& [key, value] : block.fields) {
        auto error = ApplyField(s, key, value);
        if (!error.empty()) return At(block.line, error);
    }
    if (s.telegrams.empty()) return At(block.line, "slave without a telegram");
    if (s.security != 0 && !s.key)
        return At(block.line, "security " + std::to_string(s.security) + " needs a key");
    for (std::size_t i = 0; i < s.telegrams.size(); ++i) {
        const bool more = i + 1 < s.telegrams.size();
        if (s.telegrams[i].size() + (more ? 1 : 0) > kMaxRecordBytes)
            return At(block.line, "telegram " + std::to_string(i + 1) +
                                      " is longer than a long frame can carry (" +
                                      std::to_string(kMaxRecordBytes) + " record bytes)");
    }
    return {};
}

}  // namespace

bool ParseHexText(const std::string& text, ms::Bytes& out) {
    ms::Bytes bytes;
    int high = -1;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) continue;
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
        int digit =
            std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
        if (high < 0) {
            high = digit;
        } else {
            bytes.push_back(static_cast<std::uint8_t>(high * 16 + digit));
            high = -1;
        }
    }
    if (high >= 0) return false;
    out.insert(out.end(), bytes.begin(), bytes.end());
    return true;
}

std::string TakeApartFrame(const ms::Bytes& frame, MeterDefinition& meter) {
    if (!IsLongFrame(frame)) return "not a long frame with a correct check sum";
    if (frame.size() < 21 || frame[6] != 0x72)
        return "only RSP_UD frames with CI 72h and a full header can be used";
    meter.primary = frame[5] <= 250 ? frame[5] : 0;
    meter.id.clear();
    static const char* digits = "0123456789ABCDEF";
    for (int i = 10; i >= 7; --i) {
        meter.id += digits[frame[i] >> 4];
        meter.id += digits[frame[i] & 0x0F];
    }
    meter.manufacturer = static_cast<std::uint16_t>(frame[11] | (frame[12] << 8));
    meter.version = frame[13];
    meter.medium = frame[14];
    meter.status = frame[16];
    ms::Bytes records(frame.begin() + 19, frame.end() - 2);
    // Whether more telegrams follow is the simulator's business (see MeterDefinition).
    if (EndsWithMoreFollows(records)) records.pop_back();
    meter.telegrams = {records};
    return {};
}

std::string BusModel::loadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "cannot read bus description '" + path.string() + "'";
    std::ostringstream content;
    content << in.rdbuf();
    return loadText(content.str(), path.parent_path());
}

std::string BusModel::loadText(const std::string& text, const std::filesystem::path& baseDir) {
    std::vector<MeterDefinition> loaded;
    MasterBehaviour masterLoaded;
    bool inMaster = false;
    std::optional<Block> block;
    auto finish = [&]() -> std::string {
        if (!block) return {};
        auto error = Finish(*block);
        if (error.empty()) loaded.push_back(block->meter);
        block.reset();
        return error;
    };
    std::istringstream in(text);
    std::string raw;
    int lineNo = 0;
    while (std::getline(in, raw)) {
        ++lineNo;
        auto line = Trim(raw.substr(0, raw.find('#')));
        if (line.empty()) continue;
        if (line.front() == '[') {
            const auto section = Lower(line);
            if (section != "[slave]" && section != "[master]")
                return At(lineNo, "unknown section '" + line + "'");
            if (auto error = finish(); !error.empty()) return error;
            inMaster = section == "[master]";
            if (!inMaster) {
                block = Block{};
                block->line = lineNo;
            }
            continue;
        }
        auto eq = line.find('=');
        if (eq == std::string::npos)
            return At(lineNo, "expected 'key = value', got '" + line + "'");
        auto key = Lower(Trim(line.substr(0, eq)));
        auto value = Trim(line.substr(eq + 1));
        if (inMaster) {
            if (auto error = ApplyMasterField(masterLoaded, key, value); !error.empty())
                return At(lineNo, error);
            continue;
        }
        if (!block) return At(lineNo, "'" + key + "' outside a [slave] section");
        if (key == "telegram") {
            ms::Bytes bytes;
            if (auto error = ReadTelegram(value, baseDir, bytes); !error.empty())
                return At(lineNo, error);
            block->telegrams.emplace_back(lineNo, std::move(bytes));
        } else {
            // Checked now for the line number, applied again in Finish.
            MeterDefinition probe;
            if (auto error = ApplyField(probe, key, value); !error.empty())
                return At(lineNo, error);
            block->fields.emplace_back(key, value);
        }
    }
    if (auto error = finish(); !error.empty()) return error;
    slaves = std::move(loaded);
    master = masterLoaded;
    return {};
}

std::string BusModel::addFromFrame(const ms::Bytes& frame, std::uint8_t baud, std::uint8_t parity) {
    MeterDefinition meter;
    auto error = TakeApartFrame(frame, meter);
    if (!error.empty()) return error;
    if (meter.telegrams.front().size() > kMaxRecordBytes) return "records too long";
    meter.baud = baud;
    meter.parity = parity;
    slaves.push_back(std::move(meter));
    return {};
}

}  // namespace sim
