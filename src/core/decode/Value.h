#pragma once
// The engineering value of a data record: the number with its unit, a date in ISO 8601
// form, a text, or the raw bytes in hexadecimal where the record cannot be read as more.
// Computed from the fields a record keeps (also after loading it from a project file).
#include <cstdint>
#include <string>

#include "decode/Types.h"

namespace ms {

struct RecordValue {
    enum class Kind : std::uint8_t {
        Empty,   // no data (data field 0, records cut short)
        Number,  // number, shown with `decimals` places
        Date,    // text holds an ISO 8601 date, time or date and time, or "invalid"
        Text,    // text holds a string sent by the meter
        Hex,     // text holds the data bytes as hexadecimal digits
    };
    Kind kind = Kind::Empty;
    double number = 0;
    // Places after the decimal point that the scale gives; -1 for a real sent by the meter
    // (shown with up to seven significant digits).
    int decimals = 0;
    // False for identification numbers, versions and counters: no thousands separators.
    bool grouped = true;
    std::string text;
    std::string unit;  // UTF-8 ("kWh", "m³", "°C"), empty when the value has none
};

RecordValue DecodeValue(const TstrutturaDato& rec);

// The value as plain text, locale-free: decimal point, no grouping ("12345.6", "-4",
// "2014-03-13T11:11", "0A1B"). Empty for Kind::Empty.
std::string PlainValueText(const RecordValue& v);

}  // namespace ms
