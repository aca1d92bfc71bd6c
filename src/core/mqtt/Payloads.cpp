#include "mqtt/Payloads.h"

#include <cstdio>
#include <ctime>

#include "decode/Decode.h"
#include "decode/Value.h"
#include "json/JsonWriter.h"

namespace ms::mqtt {

namespace {

// Medium codes of the fixed header (EN 13757-3) that say what a volume is.
constexpr int kMediumGas = 0x03;
constexpr int kWaterMedia[] = {0x06, 0x07, 0x15, 0x16, 0x17};

std::string RecordDescription(const TstrutturaDato& rec) {
    if (!rec.Description.empty()) return rec.Description;
    TstrutturaDato copy = rec;
    return DescribeVif(copy).quantity;
}

// Letters, digits, '_' and '-' stay; anything else becomes '_'.
std::string SafeId(const std::string& text) {
    std::string out;
    for (const char c : text) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '_' || c == '-';
        out.push_back(ok ? c : '_');
    }
    return out;
}

void WriteValue(json::Writer& w, const RecordValue& v) {
    w.key("value");
    if (v.kind == RecordValue::Kind::Empty)
        w.numberText("null");
    else if (v.kind == RecordValue::Kind::Number)
        w.numberText(PlainValueText(v));
    else
        w.value(PlainValueText(v));
}

// "Energy, storage 1, tariff 2, maximum": what tells a record from its neighbours.
std::string SensorName(const TstrutturaDato& rec, const std::string& description) {
    std::string name = description.empty() ? "Record" : description;
    if (rec.storage_number != 0) name += ", storage " + std::to_string(rec.storage_number);
    if (rec.tarif != 0) name += ", tariff " + std::to_string(rec.tarif);
    if (rec.device != 0) name += ", subunit " + std::to_string(rec.device);
    if (rec.function_fild != 0) name += std::string(", ") + FunctionName(rec.function_fild);
    return name;
}

}  // namespace

std::string MeterKey(const TSlaveM_bus& slave, bool bySecondary) {
    if (bySecondary && !slave.Secondary_Addresss.empty()) return slave.Secondary_Addresss;
    return "P" + std::to_string(slave.Primary_Addresss);
}

std::string StatusTopic(const std::string& prefix) { return prefix + "/status"; }
std::string ReadingTopic(const std::string& prefix, const std::string& key) {
    return prefix + "/" + key;
}
std::string StateTopic(const std::string& prefix, const std::string& key) {
    return prefix + "/" + key + "/state";
}

std::string IsoUtcTime(std::int64_t wallMs) {
    std::int64_t seconds = wallMs / 1000;
    int millis = static_cast<int>(wallMs % 1000);
    if (millis < 0) {
        millis += 1000;
        --seconds;
    }
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm {};
    gmtime_r(&t, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
    return buf;
}

const char* FunctionName(int functionField) {
    switch (functionField & 3) {
        case 1: return "maximum";
        case 2: return "minimum";
        case 3: return "error";
        default: return "instantaneous";
    }
}

bool PublishedRecord(const TstrutturaDato& r) {
    return r.DIF != "$0F" && r.DIF != "$1F" && r.DIF != "$2F";
}

std::string ReadingJson(const std::string& key, const TSlaveM_bus& s, std::int64_t readWallMs,
                        std::optional<int> accessNumber) {
    json::Writer w;
    w.beginObject().field("meter", key).field("time", IsoUtcTime(readWallMs));
    w.key("header").beginObject()
        .field("identification", s.Secondary_Addresss)
        .field("primary_address", s.Primary_Addresss)
        .field("manufacturer", ManufacturerLetters(s.Manifacture))
        .field("manufacturer_code", s.Manifacture)
        .field("version", s.Version)
        .field("medium", MediumText(s.Medium))
        .field("medium_code", s.Medium);
    if (accessNumber) w.field("access_number", *accessNumber);
    w.field("status", s.Status).endObject();
    w.key("records").beginArray();
    for (std::size_t i = 0; i < s.Variables.size(); ++i) {
        const TstrutturaDato& r = s.Variables[i];
        if (!PublishedRecord(r)) continue;
        const RecordValue v = DecodeValue(r);
        w.beginObject()
            .field("number", static_cast<std::int64_t>(i + 1))
            .field("description", RecordDescription(r));
        WriteValue(w, v);
        w.field("unit", v.unit)
            .field("function", FunctionName(r.function_fild))
            .field("storage", r.storage_number)
            .field("tariff", r.tarif)
            .field("subunit", r.device)
            .endObject();
    }
    w.endArray().endObject();
    return w.text();
}

std::string StateJson(const std::string& key, std::int64_t wallMs, const std::string& error) {
    json::Writer w;
    w.beginObject().field("meter", key).field("time", IsoUtcTime(wallMs));
    if (error.empty()) {
        w.field("state", "ok");
    } else {
        w.field("state", "failed").field("error", error);
    }
    w.endObject();
    return w.text();
}

UnitClass ClassifyUnit(const std::string& unit, int medium, bool current) {
    UnitClass c;
    auto is = [&unit](std::initializer_list<const char*> units) {
        for (const char* u : units)
            if (unit == u) return true;
        return false;
    };
    c.unit = unit;
    if (is({"Wh", "kWh", "MWh", "MJ", "GJ"})) {
        c.deviceClass = "energy";
        c.stateClass = "total_increasing";
    } else if (is({"m³", "l", "L"})) {
        if (unit == "l") c.unit = "L";
        bool water = false;
        for (const int m : kWaterMedia) water = water || m == medium;
        c.deviceClass = medium == kMediumGas ? "gas" : water ? "water" : "volume";
        c.stateClass = "total_increasing";
    } else if (is({"W", "kW"})) {
        c.deviceClass = "power";
        c.stateClass = "measurement";
    } else if (is({"m³/h", "l/h", "L/min", "l/min"})) {
        c.deviceClass = "volume_flow_rate";
        c.stateClass = "measurement";
        if (unit == "l/min") c.unit = "L/min";
        if (unit == "l/h") c.unit = "L/h";
    } else if (is({"°C"})) {
        c.deviceClass = "temperature";
        c.stateClass = "measurement";
    } else {
        // Kelvin here is a temperature difference: as a "temperature" Home Assistant would
        // turn 5 K into -268 °C. It stays a plain measurement in K.
        c.stateClass = "measurement";
    }
    if (!current) c.stateClass.clear();
    return c;
}

std::vector<DiscoveryMessage> DiscoveryConfigs(const std::string& discoveryPrefix,
                                               const std::string& prefix, const std::string& key,
                                               const TSlaveM_bus& s) {
    std::vector<DiscoveryMessage> out;
    const std::string node = SafeId(prefix + "_" + key);
    const std::string manufacturer =
        s.descManifacture.empty() ? ManufacturerLetters(s.Manifacture) : s.descManifacture;
    const std::string model = MediumText(s.Medium) + ", version " + std::to_string(s.Version);
    std::size_t position = 0;  // index in the reading's "records" array
    for (std::size_t i = 0; i < s.Variables.size(); ++i) {
        const TstrutturaDato& r = s.Variables[i];
        if (!PublishedRecord(r)) continue;
        const std::size_t index = position++;
        const RecordValue v = DecodeValue(r);
        if (v.unit.empty() || v.kind != RecordValue::Kind::Number) continue;
        const bool current = r.storage_number == 0 && r.function_fild == 0;
        const UnitClass c = ClassifyUnit(v.unit, s.Medium, current);
        const std::string object = "r" + std::to_string(i + 1);
        json::Writer w;
        w.beginObject()
            .field("name", SensorName(r, RecordDescription(r)))
            .field("unique_id", node + "_" + object)
            .field("state_topic", ReadingTopic(prefix, key))
            .field("value_template",
                   "{{ value_json.records[" + std::to_string(index) + "].value }}")
            .field("unit_of_measurement", c.unit);
        if (!c.deviceClass.empty()) w.field("device_class", c.deviceClass);
        if (!c.stateClass.empty()) w.field("state_class", c.stateClass);
        w.field("availability_topic", StatusTopic(prefix))
            .field("payload_available", kOnline)
            .field("payload_not_available", kOffline);
        w.key("device").beginObject();
        w.key("identifiers").beginArray().value(node).endArray();
        w.field("name", ManufacturerLetters(s.Manifacture) + " " + key)
            .field("manufacturer", manufacturer)
            .field("model", model)
            .field("sw_version", std::to_string(s.Version));
        if (!s.Secondary_Addresss.empty()) w.field("serial_number", s.Secondary_Addresss);
        w.endObject().endObject();
        out.push_back({discoveryPrefix + "/sensor/" + node + "/" + object + "/config", w.text()});
    }
    return out;
}

}  // namespace ms::mqtt
