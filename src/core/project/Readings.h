#pragma once
// The readings of a slave list: one row per data record with the slave's identity, the
// record's place (storage, tariff, subunit, function), its quantity and its engineering
// value and unit. Written as CSV (RFC 4180, UTF-8) for billing and spreadsheets.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "decode/Types.h"

namespace ms {

struct ReadingRow {
    std::string primaryAddress;
    std::string identification;
    std::string manufacturer;
    std::string medium;
    std::string storage;
    std::string tariff;
    std::string subunit;
    std::string function;
    std::string quantity;
    std::string value;  // locale-free: decimal point, no grouping; ISO dates
    bool valueIsNumber = false;
    std::string unit;
    std::string readAt;  // date and time of decoding as the record keeps them
};

// Column names of the header row, in order.
inline constexpr std::string_view kReadingColumns[] = {
    "primary address",
    "identification number",
    "manufacturer",
    "medium",
    "storage number",
    "tariff",
    "subunit",
    "function",
    "quantity",
    "value",
    "unit",
    "date and time of reading",
};

inline constexpr std::string_view kReadingsFileName = "Readings.csv";

std::vector<ReadingRow> Readings(const std::vector<TSlaveM_bus>& slaves);

// Header row and one row per record, CRLF line ends.
std::string ReadingsCsv(const std::vector<ReadingRow>& rows);

// Writes the CSV atomically; empty text on success, else the reason.
std::string ExportReadings(const std::vector<TSlaveM_bus>& slaves,
                           const std::filesystem::path& file);

// "Instantaneous value", "Maximum value", "Minimum value", "Value during error state" for
// the function field 0 to 3 of a DIF; empty for any other value.
std::string RecordFunctionText(unsigned function);

// A chosen file name without extension gets ".csv".
std::string WithCsvExtension(std::string name);

}  // namespace ms
