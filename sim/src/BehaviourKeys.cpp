#include "BehaviourKeys.h"

#include "TextParse.h"
#include "Variation.h"

namespace sim {
namespace {

constexpr int kMaxAnswerBytes = 261;

// "N bits", "N ms" or "N bits + M ms".
std::optional<BusTime> ParseBusTime(const std::vector<std::string>& words, int maxBits, int maxMs) {
    BusTime t;
    bool bits = false, ms = false;
    for (std::size_t i = 0; i < words.size();) {
        if (i > 0) {
            if (words[i] != "+" || i + 1 >= words.size()) return std::nullopt;
            ++i;
        }
        if (i + 1 >= words.size()) return std::nullopt;
        auto n = ParseNumber(words[i]);
        const std::string& unit = words[i + 1];
        if (!n || *n < 0) return std::nullopt;
        if ((unit == "bits" || unit == "bit") && !bits && *n <= maxBits) {
            t.bits = static_cast<int>(*n);
            bits = true;
        } else if (unit == "ms" && !ms && *n <= maxMs) {
            t.ms = static_cast<int>(*n);
            ms = true;
        } else {
            return std::nullopt;
        }
        i += 2;
    }
    if (!bits && !ms) return std::nullopt;
    return t;
}

// Splits "+" off the numbers so that "11bits+5 ms" reads like "11 bits + 5 ms".
std::vector<std::string> TimeWords(std::string text) {
    std::string spaced;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool digitBefore = i > 0 && std::isdigit(static_cast<unsigned char>(text[i - 1]));
        if (c == '+') {
            spaced += " + ";
        } else {
            if (digitBefore && std::isalpha(static_cast<unsigned char>(c))) spaced += ' ';
            spaced += c;
        }
    }
    return Words(spaced);
}

// A trailing "on data|ack|all" of noise and truncate; removed from words when present.
std::optional<AnswerKinds> TakeScope(std::vector<std::string>& words) {
    if (words.size() < 2 || words[words.size() - 2] != "on") return AnswerKinds::All;
    const std::string kind = words.back();
    words.resize(words.size() - 2);
    if (kind == "all") return AnswerKinds::All;
    if (kind == "data") return AnswerKinds::Data;
    if (kind == "ack") return AnswerKinds::Ack;
    return std::nullopt;
}

std::string ReactionKey(MeterDefinition& s, const std::string& value) {
    const auto words = TimeWords(value);
    if (words.size() == 1 && words[0] == "staggered") {
        s.reaction = Reaction::Staggered;
        return {};
    }
    if (!words.empty() && words[0] == "spread" && words.size() <= 2) {
        auto seed = words.size() == 2 ? ParseNumber(words[1]) : std::optional<long>(1);
        if (!seed || *seed < 0 || *seed > 0xFFFFFFFFL)
            return "reaction spread needs a seed 0..4294967295";
        s.reaction = Reaction::Spread;
        s.reactionSeed = static_cast<std::uint32_t>(*seed);
        return {};
    }
    auto t = ParseBusTime(words, 330, 50);
    if (!t || t->bits < 11)
        return "reaction must be 11..330 bits [+ 0..50 ms], spread [SEED] or staggered, not '" +
               value + "'";
    s.reaction = Reaction::Fixed;
    s.reactionTime = *t;
    return {};
}

std::string GapKey(MeterDefinition& s, const std::string& value) {
    auto words = TimeWords(value);
    int after = -1;
    if (words.size() >= 2 && words[words.size() - 2] == "after") {
        auto n = ParseNumber(words.back());
        if (!n || *n < 1 || *n >= kMaxAnswerBytes) return "gap after needs a byte number 1..260";
        after = static_cast<int>(*n);
        words.resize(words.size() - 2);
    }
    auto t = ParseBusTime(words, 100000, 60000);
    if (!t)
        return "gap must be N bits, N ms or N bits + M ms (optionally 'after BYTE'), not '" +
               value + "'";
    s.gap = *t;
    s.gapAfter = after;
    return {};
}

std::string NoiseKey(MeterDefinition& s, const std::string& value) {
    auto words = Words(value);
    auto scope = TakeScope(words);
    if (!scope) return "noise applies on data, ack or all";
    bool after = false;
    if (!words.empty() && (words[0] == "before" || words[0] == "after")) {
        after = words[0] == "after";
        words.erase(words.begin());
    }
    std::string hex;
    for (const auto& w : words) hex += w;
    ms::Bytes bytes;
    if (hex.empty() || !ParseHexText(hex, bytes) || bytes.size() >= kMaxAnswerBytes)
        return "noise must be [before|after] HEX BYTES [on data|ack|all], not '" + value + "'";
    (after ? s.noiseAfter : s.noiseBefore) = bytes;
    s.noiseOn = *scope;
    return {};
}

std::string TruncateKey(MeterDefinition& s, const std::string& value) {
    auto words = Words(value);
    auto scope = TakeScope(words);
    auto n = words.size() == 1 ? ParseNumber(words[0]) : std::nullopt;
    if (!scope || !n || *n < 1 || *n >= kMaxAnswerBytes)
        return "truncate must be a byte count 1..260 [on data|ack|all], not '" + value + "'";
    s.truncate = static_cast<int>(*n);
    s.truncateOn = *scope;
    return {};
}

std::string WakeKey(MeterDefinition& s, const std::string& value) {
    auto words = Words(value);
    bool each = false;
    if (words.size() == 2 && words[1] == "each-read") {
        each = true;
        words.pop_back();
    }
    const std::string kind = words.size() == 1 ? words[0] : std::string();
    if (kind == "always" && !each)
        s.wake = Wake::Always;
    else if (kind == "snd-nke")
        s.wake = Wake::SndNke;
    else if (kind == "app-reset")
        s.wake = Wake::AppReset;
    else if (kind == "either")
        s.wake = Wake::Either;
    else
        return "wake must be always, or snd-nke, app-reset or either [each-read], not '" + value +
               "'";
    s.sleepsAfterRead = each;
    return {};
}

std::string SelectKey(MeterDefinition& s, const std::string& value) {
    const auto words = Words(value);
    bool fullId = false, manufacturer = false, any = false;
    for (const auto& w : words) {
        if (w == "full-id")
            fullId = true;
        else if (w == "manufacturer")
            manufacturer = true;
        else if (w == "any")
            any = true;
        else
            return "select must be any, or full-id and/or manufacturer, not '" + value + "'";
    }
    if (words.empty() || (any && (fullId || manufacturer)))
        return "select must be any, or full-id and/or manufacturer, not '" + value + "'";
    s.selectFullIdOnly = fullId;
    s.selectNeedsManufacturer = manufacturer;
    return {};
}

}  // namespace

std::string ApplyBehaviourField(MeterDefinition& s, const std::string& key, const std::string& value,
                                bool& known) {
    known = true;
    if (key == "reaction") return ReactionKey(s, value);
    if (key == "gap") return GapKey(s, value);
    if (key == "noise") return NoiseKey(s, value);
    if (key == "truncate") return TruncateKey(s, value);
    if (key == "wake") return WakeKey(s, value);
    if (key == "select") return SelectKey(s, value);
    if (key == "vary") return VaryKey(s, value);
    if (key == "outage") return OutageKey(s, value);
    if (key == "lfield") {
        auto n = ParseNumber(value);
        if (!n || *n < -255 || *n > 255)
            return "lfield must be a change of the L field, -255..255, not '" + value + "'";
        s.lengthError = static_cast<int>(*n);
        return {};
    }
    if (key == "commands") {
        const auto v = Lower(value);
        if (v == "ack")
            s.commands = CommandReply::Ack;
        else if (v == "silent")
            s.commands = CommandReply::Silent;
        else if (v == "ignore")
            s.commands = CommandReply::Ignore;
        else
            return "commands must be ack, silent or ignore, not '" + value + "'";
        return {};
    }
    if (key == "req-ud2") {
        const auto v = Lower(value);
        if (v == "rsp-ud")
            s.dataReply = DataReply::RspUd;
        else if (v == "header-only")
            s.dataReply = DataReply::HeaderOnly;
        else if (v == "e5")
            s.dataReply = DataReply::Ack;
        else
            return "req-ud2 must be rsp-ud, header-only or e5, not '" + value + "'";
        return {};
    }
    known = false;
    return {};
}

std::string ApplyMasterField(MasterBehaviour& master, const std::string& key, const std::string& value) {
    if (key != "setting-delay") return "unknown key '" + key + "' in [master]";
    auto n = ParseNumber(value);
    if (!n || *n < 0 || *n > 60000) return "setting-delay must be 0..60000 ms, not '" + value + "'";
    master.settingDelayMs = static_cast<int>(*n);
    return {};
}

}  // namespace sim
