#pragma once
// What goes to the broker: topics and JSON payloads of readings, failed reads and the Home
// Assistant discovery configs. No connection here; Publisher sends them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "decode/Types.h"

namespace ms::mqtt {

inline constexpr const char* kDefaultPrefix = "meterscope";
inline constexpr const char* kDefaultDiscoveryPrefix = "homeassistant";
inline constexpr const char* kOnline = "online";
inline constexpr const char* kOffline = "offline";

// The meter's part of the topics: its identification number (8 digits), or "P" and the
// primary address for a meter read by primary address ("P5").
std::string MeterKey(const TSlaveM_bus& slave, bool bySecondary);

// Topics under the prefix: PREFIX/status, PREFIX/<key>, PREFIX/<key>/state.
std::string StatusTopic(const std::string& prefix);
std::string ReadingTopic(const std::string& prefix, const std::string& key);
std::string StateTopic(const std::string& prefix, const std::string& key);

// "2026-12-15T01:02:03.456Z".
std::string IsoUtcTime(std::int64_t wallMs);

// "instantaneous", "maximum", "minimum" or "error" for a record's function field.
const char* FunctionName(int functionField);

// A data record goes out unless it is a DIF 0Fh/1Fh/2Fh marker, which carries no value.
bool PublishedRecord(const TstrutturaDato& record);

// The reading of a meter: {"meter", "time", "header": {...}, "records": [{"number",
// "description", "value", "unit", "function", "storage", "tariff", "subunit"}, ...]}.
// `accessNumber` goes into the header when the caller knows it.
std::string ReadingJson(const std::string& key, const TSlaveM_bus& slave, std::int64_t readWallMs,
                        std::optional<int> accessNumber = std::nullopt);

// The outcome of the latest read: {"meter", "time", "state": "ok"} or
// {"meter", "time", "state": "failed", "error": "..."}.
std::string StateJson(const std::string& key, std::int64_t wallMs, const std::string& error = {});

// Home Assistant's classification of a unit (empty texts where it has none).
struct UnitClass {
    std::string deviceClass;  // "energy", "volume", "water", "gas", "power", ...
    std::string unit;         // unit_of_measurement as Home Assistant spells it
    std::string stateClass;   // "total_increasing" or "measurement"
};
// `medium` is the header's medium code: volumes of water and gas meters are "water" and
// "gas". Records of a past storage or a maximum/minimum get no state class.
UnitClass ClassifyUnit(const std::string& unit, int medium, bool current);

struct DiscoveryMessage {
    std::string topic;    // homeassistant/sensor/<node>/<object>/config
    std::string payload;  // the config JSON
};
// One sensor config for every published record that has a unit. `node` is the prefix and
// meter key made safe for topic and id ("meterscope_12345678").
std::vector<DiscoveryMessage> DiscoveryConfigs(const std::string& discoveryPrefix,
                                               const std::string& prefix, const std::string& key,
                                               const TSlaveM_bus& slave);

}  // namespace ms::mqtt
