// Values of the real telegrams against the other decoder's (libmbus) values, both converted
// to one unit per quantity. Where that decoder reads a record differently from EN 13757-3,
// the record is listed below with the reason and our value is kept.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>

#include "FrameBuilder.h"
#include "MiniJson.h"
#include "decode/Decode.h"
#include "decode/Value.h"

namespace ms {
namespace {

using test::Json;

struct Si {
    const char* unit;  // the other decoder's unit text
    double factor;
};

// Our unit -> the other decoder's unit and the factor between them.
const std::map<std::string, Si>& Conversions() {
    static const std::map<std::string, Si> map = {
        {"Wh", {"Wh", 1}},         {"kWh", {"Wh", 1e3}},      {"MWh", {"Wh", 1e6}},
        {"J", {"J", 1}},           {"kJ", {"J", 1e3}},        {"MJ", {"J", 1e6}},
        {"GJ", {"J", 1e9}},        {"W", {"W", 1}},           {"kW", {"W", 1e3}},
        {"MW", {"W", 1e6}},        {"m³", {"m^3", 1}},        {"m³/h", {"m^3/h", 1}},
        {"m³/min", {"m^3/h", 60}}, {"m³/s", {"m^3/h", 3600}}, {"°C", {"°C", 1}},
        {"K", {"K", 1}},           {"V", {"V", 1}},           {"A", {"A", 1}},
        {"s", {"s", 1}},           {"min", {"s", 60}},        {"h", {"s", 3600}},
        {"d", {"s", 86400}},       {"bar", {"bar", 1}},       {"kg", {"kg", 1}},
        {"%", {"-", 1}},
    };
    return map;
}

bool Dimensionless(const Json& unit) {
    return unit.kind == Json::Null || unit.str == "-" || unit.str == "Units for H.C.A.";
}

bool ParseNumber(const std::string& s, double& out) {
    if (s.empty()) return false;
    char* end = nullptr;
    out = std::strtod(s.c_str(), &end);
    return end == s.c_str() + s.size();
}

test::Bytes FromHex(const std::string& hex) {
    test::Bytes b;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        b.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return b;
}

// Records where the other decoder departs from EN 13757-3 ("file#record").
const std::set<std::string>& KnownDisagreements() {
    static const std::set<std::string> known = {
        // BCD data with nibbles Ah..Fh below the top one: no number; the other decoder reads
        // the letters as digits.
        "ELS_Elster-F96-Plus.hex#4",
        "ELS_Elster-F96-Plus.hex#5",
        "abb_f95.hex#2",
        "abb_f95.hex#3",
        // VIFE 50h: duration of the first lower limit exceed, in seconds; the other decoder
        // drops the VIFE and keeps the flow unit.
        "SEN_Pollustat.hex#12",
        "SEN_Pollustat.hex#13",
        // VIFE 6Fh: date (and time) of the end of the last limit exceed, here type F; the
        // other decoder reads the date as a number (41065374.6 degrees).
        "landis+gyr_ultraheat_t230.hex#19",
        "landis+gyr_ultraheat_t230.hex#20",
        "landis+gyr_ultraheat_t230.hex#21",
        "landis+gyr_ultraheat_t230.hex#22",
        // FDh 7Ch: a reserved code, so the bytes stay bytes.
        "siemens_rvd235.hex#3",
        "siemens_rvd235.hex#4",
        "siemens_rvd235.hex#5",
    };
    return known;
}

TEST(ValueCorpus, AgreesWithTheOtherDecoderOnNumbers) {
    std::ifstream in(std::string(METERSCOPE_TELEGRAMS_DIR) + "/expected.jsonl");
    int frames = 0;
    int compared = 0;
    int agreed = 0;
    int known = 0;
    int withoutQuantity = 0;
    std::string report;
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) continue;
        const Json e = test::ParseJson(line);
        if (e["set"].str != "test-frames" || e["CI"].str != "72" || !e["valid"].b ||
            !e["target_in_scope"].b) {
            continue;
        }
        ++frames;
        const auto f = FromHex(e["hex"].str);
        TSlaveM_bus s;
        RecordDecoderState st;
        DecodeSlaveHeader(f.data(), f.size(), s, 1, 0, true, st);
        const auto& records = e["records"].arr;
        for (std::size_t i = 0; i < records.size() && i < s.Variables.size(); ++i) {
            const Json& norm = records[i]["norm"];
            double expected = 0;
            if (!ParseNumber(norm["Value"].str, expected)) continue;
            // Without a quantity (manufacturer-specific VIF or data) its number is only the
            // bytes read as an integer: nothing to compare.
            const std::string& quantity = norm["Quantity"].str;
            if (quantity.empty() || quantity == "Manufacturer specific") {
                ++withoutQuantity;
                continue;
            }
            const std::string key = e["file"].str + "#" + std::to_string(i);
            ++compared;
            const RecordValue v = DecodeValue(s.Variables[i]);
            bool same = false;
            std::string ours = PlainValueText(v) + " " + v.unit;
            if (v.kind == RecordValue::Kind::Number) {
                double factor = 1;
                bool unitOk = false;
                // An increment per pulse is in the unit of the VIF (pulses are counts); the
                // other decoder leaves "per pulse" out.
                std::string unit = v.unit;
                if (unit.ends_with("/pulse")) unit.resize(unit.size() - 6);
                if (unit.empty()) {
                    unitOk = Dimensionless(norm["Unit"]);
                } else if (auto it = Conversions().find(unit); it != Conversions().end()) {
                    unitOk = norm["Unit"].str == it->second.unit;
                    factor = it->second.factor;
                } else {
                    // Plain-text units: the other decoder names them as the quantity.
                    unitOk = norm["Unit"].str == "-" && norm["Quantity"].str == unit;
                }
                const double got = v.number * factor;
                same = unitOk && std::fabs(got - expected) <= 1e-6 + 1e-9 * std::fabs(expected);
            }
            if (same) {
                ++agreed;
            } else if (KnownDisagreements().count(key) == 0) {
                report += "\n  " + key + ": ours " + ours + ", theirs " + norm["Value"].str + " " +
                          norm["Unit"].str + " (" + norm["Quantity"].str + ")";
            } else {
                ++known;  // ours follows the standard, see KnownDisagreements
            }
        }
    }
    EXPECT_EQ(frames, 74);
    ASSERT_GT(compared, 600);
    const double share = 100.0 * agreed / compared;
    std::printf(
        "value agreement: %d of %d records (%.1f %%), %d known disagreements, %d "
        "numbers without quantity left out%s\n",
        agreed, compared, share, known, withoutQuantity, report.c_str());
    EXPECT_TRUE(report.empty()) << report;
    EXPECT_GE(share, 98.0);
}

}  // namespace
}  // namespace ms
