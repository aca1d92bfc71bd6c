#include "Variation.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <optional>

#include "TextParse.h"

namespace sim {
namespace {

constexpr std::size_t kRecordsStart = 19;  // 68 L L 68 C A CI + 12 bytes of header

struct Field {
    std::size_t at = 0;    // first data byte in the frame
    std::size_t size = 0;  // data bytes
    enum class Coding { Binary, Bcd, Real, Other } coding = Coding::Other;
};

// Data size and coding of a DIF's data field.
Field FieldOf(std::uint8_t dif) {
    static constexpr std::size_t kSizes[16] = {0, 1, 2, 3, 4, 4, 6, 8, 0, 1, 2, 3, 4, 0, 6, 0};
    const std::uint8_t code = dif & 0x0F;
    Field f;
    f.size = kSizes[code];
    if (code == 5)
        f.coding = Field::Coding::Real;
    else if ((code >= 1 && code <= 4) || code == 6 || code == 7)
        f.coding = Field::Coding::Binary;
    else if ((code >= 9 && code <= 0x0C) || code == 0x0E)
        f.coding = Field::Coding::Bcd;
    return f;
}

// The data field of record `index` in the frame's record part.
std::optional<Field> FindRecord(const ms::Bytes& frame, int index) {
    const std::size_t end = frame.size() >= 2 ? frame.size() - 2 : 0;  // before CS and 16h
    std::size_t i = kRecordsStart;
    int n = 0;
    while (i < end) {
        const std::uint8_t dif = frame[i++];
        if (dif == 0x2F) continue;  // filler
        if ((dif & 0x0F) == 0x0F) return std::nullopt;  // manufacturer data or more follows
        for (std::uint8_t e = dif; (e & 0x80) && i < end; e = frame[i++]) {}
        if (i >= end) return std::nullopt;
        std::uint8_t vif = frame[i++];
        std::size_t textVif = 0;
        if ((vif & 0x7F) == 0x7C && i < end) textVif = frame[i++];
        for (std::uint8_t e = vif; (e & 0x80) && i < end; e = frame[i++]) {}
        i += textVif;
        Field f = FieldOf(dif);
        if ((dif & 0x0F) == 0x0D) {
            if (i >= end) return std::nullopt;
            f.size = frame[i++];
            f.coding = Field::Coding::Other;
        }
        f.at = i;
        if (i + f.size > end) return std::nullopt;
        if (n == index) return f;
        i += f.size;
        ++n;
    }
    return std::nullopt;
}

double ReadField(const ms::Bytes& frame, const Field& f) {
    if (f.coding == Field::Coding::Real) {
        std::uint32_t bits = 0;
        for (std::size_t k = 0; k < 4; ++k) bits |= static_cast<std::uint32_t>(frame[f.at + k]) << (8 * k);
        float v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
    if (f.coding == Field::Coding::Bcd) {
        double v = 0;
        for (std::size_t k = f.size; k-- > 0;) {
            const std::uint8_t b = frame[f.at + k];
            v = v * 100 + ((b >> 4) & 0x0F) * 10 + (b & 0x0F);
        }
        return v;
    }
    std::uint64_t raw = 0;
    for (std::size_t k = 0; k < f.size; ++k) raw |= static_cast<std::uint64_t>(frame[f.at + k]) << (8 * k);
    const unsigned bits = static_cast<unsigned>(8 * f.size);
    if (bits < 64 && (raw >> (bits - 1)) & 1) return static_cast<double>(static_cast<std::int64_t>(raw) - (std::int64_t{1} << bits));
    return static_cast<double>(static_cast<std::int64_t>(raw));
}

void WriteField(ms::Bytes& frame, const Field& f, double value) {
    if (f.coding == Field::Coding::Real) {
        const float v = static_cast<float>(value);
        std::uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        for (std::size_t k = 0; k < 4; ++k) frame[f.at + k] = static_cast<std::uint8_t>(bits >> (8 * k));
        return;
    }
    auto n = static_cast<std::int64_t>(std::llround(value));
    if (f.coding == Field::Coding::Bcd) {
        if (n < 0) n = 0;
        for (std::size_t k = 0; k < f.size; ++k) {
            const int lo = static_cast<int>(n % 10);
            n /= 10;
            const int hi = static_cast<int>(n % 10);
            n /= 10;
            frame[f.at + k] = static_cast<std::uint8_t>(hi << 4 | lo);
        }
        return;
    }
    const auto raw = static_cast<std::uint64_t>(n);
    for (std::size_t k = 0; k < f.size; ++k) frame[f.at + k] = static_cast<std::uint8_t>(raw >> (8 * k));
}

std::optional<double> ParseReal(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

}  // namespace

void ApplyVariations(const std::vector<Variation>& variations, double second, ms::Bytes& frame) {
    if (frame.size() < kRecordsStart + 2 || frame[0] != 0x68) return;
    bool changed = false;
    for (const Variation& v : variations) {
        const auto field = FindRecord(frame, v.record);
        if (!field || field->coding == Field::Coding::Other || field->size == 0) continue;
        const double base = ReadField(frame, *field);
        double value = base;
        switch (v.kind) {
            case Variation::Kind::Counter: value = base + v.a * second; break;
            case Variation::Kind::Sine:
                value = base + v.a * std::sin(2 * std::numbers::pi * second / v.b);
                break;
            case Variation::Kind::Step: value = second >= v.a ? v.b : base; break;
        }
        WriteField(frame, *field, value);
        changed = true;
    }
    if (!changed) return;
    std::uint8_t sum = 0;
    for (std::size_t i = 4; i + 2 < frame.size(); ++i) sum = static_cast<std::uint8_t>(sum + frame[i]);
    frame[frame.size() - 2] = sum;
}

std::string VaryKey(MeterDefinition& meter, const std::string& value) {
    const auto words = Words(value);
    const std::string usage =
        "vary must be counter RECORD PER-SECOND, sine RECORD AMPLITUDE PERIOD-S or step RECORD "
        "AT-S VALUE, not '" + value + "'";
    if (words.size() < 3) return usage;
    const auto record = ParseNumber(words[1]);
    if (!record || *record < 0 || *record > 255) return usage;
    Variation v;
    v.record = static_cast<int>(*record);
    const auto a = ParseReal(words[2]);
    if (!a) return usage;
    v.a = *a;
    if (words[0] == "counter" && words.size() == 3) {
        v.kind = Variation::Kind::Counter;
        meter.variations.push_back(v);
        return {};
    }
    const auto b = words.size() == 4 ? ParseReal(words[3]) : std::nullopt;
    if (!b) return usage;
    v.b = *b;
    if (words[0] == "sine" && v.b > 0)
        v.kind = Variation::Kind::Sine;
    else if (words[0] == "step" && v.a >= 0)
        v.kind = Variation::Kind::Step;
    else
        return usage;
    meter.variations.push_back(v);
    return {};
}

std::string OutageKey(MeterDefinition& meter, const std::string& value) {
    const auto words = Words(value);
    const auto from = words.size() == 2 ? ParseReal(words[0]) : std::nullopt;
    const auto to = words.size() == 2 ? ParseReal(words[1]) : std::nullopt;
    if (!from || !to || *from < 0 || *to <= *from)
        return "outage must be FROM-S TO-S (seconds since the start, FROM before TO), not '" +
               value + "'";
    meter.outageFrom = *from;
    meter.outageTo = *to;
    return {};
}

}  // namespace sim
