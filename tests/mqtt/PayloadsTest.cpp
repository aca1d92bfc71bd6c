// Topics and JSON payloads: the reading of a real heat meter, the state of a read and the
// Home Assistant discovery configs.
#include <gtest/gtest.h>

#include <map>

#include "MeterFrames.h"
#include "MiniJson.h"
#include "decode/Value.h"
#include "mqtt/Payloads.h"

namespace ms::mqtt {
namespace {

using test::Json;

// Milliseconds since the Unix epoch. The 456 at the end makes the expected texts show that the
// fraction of a second survives the formatting.
constexpr std::int64_t kReadAt = 1765770123456;  // 2025-12-15T03:42:03.456Z

TEST(PayloadsTest, MeterKeyIsTheIdentificationNumberOrThePrimaryAddress) {
    TSlaveM_bus s;
    s.Primary_Addresss = 5;
    s.Secondary_Addresss = "31425084";
    // The flag picks which address names the meter: true gives the secondary address unchanged,
    // false gives "P" and the primary address, so 5 becomes "P5". The topics below are built from
    // such a key.
    EXPECT_EQ(MeterKey(s, true), "31425084");
    EXPECT_EQ(MeterKey(s, false), "P5");
    EXPECT_EQ(ReadingTopic("site/a", "P5"), "site/a/P5");
    EXPECT_EQ(StateTopic("site/a", "P5"), "site/a/P5/state");
    EXPECT_EQ(StatusTopic("site/a"), "site/a/status");
    EXPECT_EQ(IsoUtcTime(kReadAt), "2025-12-15T03:42:03.456Z");
}

TEST(PayloadsTest, ReadingHoldsTheHeaderAndEveryRecord) {
    const TSlaveM_bus meter = mstest::CorpusMeter(mstest::kHeatMeter);
    ASSERT_FALSE(meter.Variables.empty());
    // The access number is passed in beside the meter, not read from it, so 0x2A has to come back
    // in the header as 42.
    const Json j = test::ParseJson(ReadingJson("31425084", meter, kReadAt, 0x2A));
    EXPECT_EQ(j["meter"].str, "31425084");
    EXPECT_EQ(j["time"].str, "2025-12-15T03:42:03.456Z");
    const Json& h = j["header"];
    EXPECT_EQ(h["identification"].str, "31425084");
    EXPECT_EQ(h["manufacturer"].str, "ZRM");
    EXPECT_EQ(h["medium"].str, "Heat (outlet)");
    EXPECT_EQ(h["medium_code"].i(), 4);
    EXPECT_EQ(h["access_number"].i(), 0x2A);
    EXPECT_EQ(h["status"].i(), meter.Status);
    EXPECT_EQ(h["version"].i(), meter.Version);

    const auto& records = j["records"].arr;
    std::size_t published = 0;
    // PublishedRecord may leave variables out, so the expected size is counted with the same rule
    // and not taken from meter.Variables.size().
    for (const auto& r : meter.Variables) published += PublishedRecord(r) ? 1 : 0;
    ASSERT_EQ(records.size(), published);
    // Every record as the decoder sees it, numbered as in the variable list.
    for (const Json& r : records) {
        // "number" counts from 1 over the whole variable list, not over the published records. If
        // variable 2 were left out, the second JSON record would carry number 3 and be compared
        // with Variables[2]. at() throws on a number outside the list instead of reading past it.
        const TstrutturaDato& rec = meter.Variables.at(static_cast<std::size_t>(r["number"].i() - 1));
        const RecordValue v = DecodeValue(rec);
        EXPECT_EQ(r["unit"].str, v.unit);
        EXPECT_EQ(r["storage"].i(), rec.storage_number);
        EXPECT_EQ(r["tariff"].i(), rec.tarif);
        EXPECT_EQ(r["subunit"].i(), rec.device);
        EXPECT_EQ(r["function"].str, FunctionName(rec.function_fild));
        EXPECT_FALSE(r["description"].str.empty());
        // A numeric value must be a JSON number, not a quoted one. Other kinds are compared as
        // plain text, and for an Empty one no value is checked.
        if (v.kind == RecordValue::Kind::Number) {
            EXPECT_EQ(r["value"].kind, Json::Number);
            EXPECT_DOUBLE_EQ(r["value"].num, v.number);
        } else if (v.kind != RecordValue::Kind::Empty) {
            EXPECT_EQ(r["value"].str, PlainValueText(v));
        }
    }
    // The first record: energy now, 3 kWh; a maximum of the flow in storage 1.
    EXPECT_EQ(records[0]["unit"].str, "kWh");
    // The loop above takes its expectations from the decoder, so a decoder mistake would show on
    // both sides and pass. These fixed values from the known meter tie the result down.
    EXPECT_DOUBLE_EQ(records[0]["value"].num, 3);
    bool maximum = false;
    for (const Json& r : records)
        maximum = maximum || (r["function"].str == "maximum" && r["unit"].str == "m³/h" &&
                              r["storage"].i() == 1);
    EXPECT_TRUE(maximum);
}

TEST(PayloadsTest, StateSaysOkOrTheFailure) {
    const Json ok = test::ParseJson(StateJson("P5", kReadAt));
    EXPECT_EQ(ok["state"].str, "ok");
    EXPECT_FALSE(ok.has("error"));
    // The quotes inside the message have to be escaped in the JSON, or the parser would not give
    // back the same text. Leaving out the third argument, as above, means a good read.
    const Json failed = test::ParseJson(StateJson("P5", kReadAt, "No answer from \"P5\""));
    EXPECT_EQ(failed["meter"].str, "P5");
    EXPECT_EQ(failed["state"].str, "failed");
    EXPECT_EQ(failed["error"].str, "No answer from \"P5\"");
    EXPECT_EQ(failed["time"].str, "2025-12-15T03:42:03.456Z");
}

TEST(PayloadsTest, UnitsMapToHomeAssistantDeviceClasses) {
    // An empty deviceClass means that the unit is published without one.
    struct Case {
        const char* unit;
        int medium;
        const char* deviceClass;
        const char* haUnit;
        const char* stateClass;
    };
    // The medium decides the class of a volume: m³ is "volume" for medium 4, "water" for 7 and
    // 0x16, and "gas" for 3. The unit is mostly passed through, but "l" has to become Home
    // Assistant's "L".
    const Case cases[] = {
        {"kWh", 4, "energy", "kWh", "total_increasing"},
        {"MWh", 4, "energy", "MWh", "total_increasing"},
        {"Wh", 2, "energy", "Wh", "total_increasing"},
        {"GJ", 4, "energy", "GJ", "total_increasing"},
        {"MJ", 4, "energy", "MJ", "total_increasing"},
        {"m³", 4, "volume", "m³", "total_increasing"},
        {"m³", 7, "water", "m³", "total_increasing"},
        {"m³", 0x16, "water", "m³", "total_increasing"},
        {"m³", 3, "gas", "m³", "total_increasing"},
        {"l", 7, "water", "L", "total_increasing"},
        {"W", 4, "power", "W", "measurement"},
        {"kW", 2, "power", "kW", "measurement"},
        {"m³/h", 4, "volume_flow_rate", "m³/h", "measurement"},
        {"°C", 4, "temperature", "°C", "measurement"},
        {"K", 4, "", "K", "measurement"},  // a temperature difference
        {"bar", 4, "", "bar", "measurement"},
    };
    for (const Case& c : cases) {
        const UnitClass u = ClassifyUnit(c.unit, c.medium, true);
        EXPECT_EQ(u.deviceClass, c.deviceClass) << c.unit << " medium " << c.medium;
        EXPECT_EQ(u.unit, c.haUnit) << c.unit;
        EXPECT_EQ(u.stateClass, c.stateClass) << c.unit;
        // With the last argument false the same unit must lose its state class, whatever its row
        // says. Discovery relies on this for stored and non-instantaneous records.
        EXPECT_EQ(ClassifyUnit(c.unit, c.medium, false).stateClass, "") << c.unit;
    }
}

TEST(PayloadsTest, DiscoveryConfigsForEveryRecordWithAUnit) {
    const TSlaveM_bus meter = mstest::CorpusMeter(mstest::kHeatMeter);
    const auto configs = DiscoveryConfigs("homeassistant", "site/a", "31425084", meter);
    // Built from the same meter as the configs, so that the array index in each template can be
    // looked up in the payload it will be applied to.
    const Json reading = test::ParseJson(ReadingJson("31425084", meter, kReadAt));
    std::size_t withUnit = 0;
    // A unit alone is not enough: a record whose value is text gets no config either.
    for (const Json& r : reading["records"].arr)
        withUnit += !r["unit"].str.empty() && r["value"].kind == Json::Number ? 1 : 0;
    ASSERT_EQ(configs.size(), withUnit);

    std::map<std::string, int> classes;
    std::map<std::string, int> ids;
    for (const auto& d : configs) {
        const Json c = test::ParseJson(d.payload);
        // rfind with position 0 matches only at the start of the topic. The slash in "site/a" has
        // become an underscore, since a slash would add another topic level.
        EXPECT_EQ(d.topic.rfind("homeassistant/sensor/site_a_31425084/r", 0), 0u) << d.topic;
        EXPECT_EQ(d.topic.substr(d.topic.size() - 7), "/config");
        EXPECT_EQ(c["state_topic"].str, "site/a/31425084");
        EXPECT_EQ(c["availability_topic"].str, "site/a/status");
        EXPECT_EQ(c["payload_available"].str, "online");
        EXPECT_EQ(c["payload_not_available"].str, "offline");
        ++ids[c["unique_id"].str];
        // The template's index picks the record whose unit the config gives.
        const std::string t = c["value_template"].str;
        const std::size_t open = t.find('['), close = t.find(']');
        ASSERT_NE(open, std::string::npos) << t;
        // For a text such as "x[12]", open is 1 and close is 4, so the 4 - 1 - 1 = 2 characters
        // between them give 12.
        const std::size_t index = std::stoul(t.substr(open + 1, close - open - 1));
        ASSERT_LT(index, reading["records"].arr.size());
        const Json& record = reading["records"].arr[index];
        EXPECT_EQ(c["unit_of_measurement"].str, record["unit"].str) << t;
        // Two numberings meet here: the template uses the position in the published array, from 0,
        // while the topic uses the record's number in the variable list, from 1.
        EXPECT_EQ(d.topic, "homeassistant/sensor/site_a_31425084/r" +
                               std::to_string(record["number"].i()) + "/config");
        if (c.has("device_class")) ++classes[c["device_class"].str + " " + c["unit_of_measurement"].str];
        // Old values and maxima or minima do not follow the meter's present state, so they must
        // not carry a state class.
        if (record["storage"].i() != 0 || record["function"].str != "instantaneous") {
            EXPECT_FALSE(c.has("state_class")) << c["name"].str;
        }
        const Json& device = c["device"];
        ASSERT_EQ(device["identifiers"].arr.size(), 1u);
        EXPECT_EQ(device["identifiers"].arr[0].str, "site_a_31425084");
        EXPECT_EQ(device["manufacturer"].str, meter.descManifacture.empty() ? "ZRM" : meter.descManifacture);
        EXPECT_NE(device["model"].str.find("Heat (outlet)"), std::string::npos);
    }
    // Home Assistant tells entities apart by unique_id, so two configs sharing one would show up
    // here as a count of 2.
    for (const auto& [id, count] : ids) EXPECT_EQ(count, 1) << id;
    // Asking the map for a missing key creates it with 0, so a class that never occurred fails the
    // check.
    EXPECT_GT(classes["energy kWh"], 0);
    EXPECT_GT(classes["volume m³"], 0);
    EXPECT_GT(classes["power kW"], 0);
    EXPECT_GT(classes["volume_flow_rate m³/h"], 0);
    EXPECT_GT(classes["temperature °C"], 0);
}

}  // namespace
}  // namespace ms::mqtt
