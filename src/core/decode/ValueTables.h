#pragma once
// How each VIF code turns data into a value: decimal exponent and unit (EN 13757-3 primary
// table, FDh and FBh extension tables) and the combinable VIFEs that change a value or its
// unit. Codes are the low seven bits; rows are sorted, disjoint and cover all 128 codes.
#include <array>
#include <cstdint>
#include <string_view>

namespace ms::value {

enum class Read : std::uint8_t {
    Scaled,    // number x 10^((code & mask) + offset) in `unit`
    Duration,  // number in the time unit picked by the code's low two bits
    Count,     // plain number without unit (identifications, versions, counters, flags)
    Date,      // date or date and time, by the record's data field
    Raw,       // reserved or not understood: the data bytes in hexadecimal
};

enum class Times : std::uint8_t { SecondsToDays, HoursToYears };

inline constexpr std::array<std::array<std::string_view, 4>, 2> kTimeUnits = {{
    {"s", "min", "h", "d"},
    {"h", "d", "month", "year"},
}};

struct UnitRow {
    std::uint8_t from;
    std::uint8_t to;
    Read read;
    std::uint8_t mask;
    std::int8_t offset;
    std::string_view unit;
    bool prefixed;  // SI unit that takes k, M, G when the scale is coarse (Wh -> kWh)
    Times times;
};

constexpr UnitRow Sc(std::uint8_t from, std::uint8_t to, std::uint8_t mask, std::int8_t offset,
                     std::string_view unit, bool prefixed = false) {
    return {from, to, Read::Scaled, mask, offset, unit, prefixed, Times::SecondsToDays};
}
constexpr UnitRow Dur(std::uint8_t from, std::uint8_t to, Times t = Times::SecondsToDays) {
    return {from, to, Read::Duration, 0, 0, {}, false, t};
}
constexpr UnitRow Fixed(std::uint8_t from, std::uint8_t to, std::string_view unit) {
    return {from, to, Read::Scaled, 0, 0, unit, false, Times::SecondsToDays};
}
constexpr UnitRow Cnt(std::uint8_t from, std::uint8_t to) {
    return {from, to, Read::Count, 0, 0, {}, false, Times::SecondsToDays};
}
constexpr UnitRow Dt(std::uint8_t from, std::uint8_t to) {
    return {from, to, Read::Date, 0, 0, {}, false, Times::SecondsToDays};
}
constexpr UnitRow Raw(std::uint8_t from, std::uint8_t to) {
    return {from, to, Read::Raw, 0, 0, {}, false, Times::SecondsToDays};
}
constexpr UnitRow Tenth(std::uint8_t from, std::uint8_t to, std::string_view unit) {
    return {from, to, Read::Scaled, 0, -1, unit, false, Times::SecondsToDays};
}

// Primary VIF table.
inline constexpr UnitRow kPrimaryUnits[] = {
    Sc(0x00, 0x07, 7, -3, "Wh", true),
    Sc(0x08, 0x0F, 7, 0, "J", true),
    Sc(0x10, 0x17, 7, -6, "m³"),
    Sc(0x18, 0x1F, 7, -3, "kg"),
    Dur(0x20, 0x23),  // on time
    Dur(0x24, 0x27),  // operating time
    Sc(0x28, 0x2F, 7, -3, "W", true),
    Sc(0x30, 0x37, 7, 0, "J/h", true),
    Sc(0x38, 0x3F, 7, -6, "m³/h"),
    Sc(0x40, 0x47, 7, -7, "m³/min"),
    Sc(0x48, 0x4F, 7, -9, "m³/s"),
    Sc(0x50, 0x57, 7, -3, "kg/h"),
    Sc(0x58, 0x5B, 3, -3, "°C"),  // flow temperature
    Sc(0x5C, 0x5F, 3, -3, "°C"),  // return temperature
    Sc(0x60, 0x63, 3, -3, "K"),   // temperature difference
    Sc(0x64, 0x67, 3, -3, "°C"),  // external temperature
    Sc(0x68, 0x6B, 3, -3, "bar"),
    Dt(0x6C, 0x6D),
    Cnt(0x6E, 0x6E),  // units for heat cost allocator
    Raw(0x6F, 0x6F),
    Dur(0x70, 0x73),  // averaging duration
    Dur(0x74, 0x77),  // actuality duration
    Cnt(0x78, 0x7A),  // fabrication number, identification, bus address
    Raw(0x7B, 0x7F),
};

// FDh extension table.
inline constexpr UnitRow kExtensionFDUnits[] = {
    Sc(0x00, 0x07, 3, -3, {}),  // credit and debit, in currency units
    Cnt(0x08, 0x15),            // access number .. access codes
    Raw(0x16, 0x16),            // password
    Cnt(0x17, 0x18),            // error flags and mask
    Raw(0x19, 0x19),            // security key
    Cnt(0x1A, 0x22),            // digital output .. size of storage block
    Raw(0x23, 0x23),
    Dur(0x24, 0x27),  // storage interval
    Fixed(0x28, 0x28, "month"),
    Fixed(0x29, 0x29, "year"),
    Cnt(0x2A, 0x2A),  // operator specific data
    Fixed(0x2B, 0x2B, "s"),
    Dur(0x2C, 0x37),  // since last readout, duration and period of tariff
    Fixed(0x38, 0x38, "month"),
    Fixed(0x39, 0x39, "year"),
    Cnt(0x3A, 0x3B),  // dimensionless, data container
    Fixed(0x3C, 0x3C, "s"),
    Fixed(0x3D, 0x3D, "min"),
    Fixed(0x3E, 0x3E, "h"),
    Fixed(0x3F, 0x3F, "d"),
    Sc(0x40, 0x4F, 15, -9, "V"),
    Sc(0x50, 0x5F, 15, -12, "A"),
    Cnt(0x60, 0x64),  // reset and cumulation counters, control signal, day of week, week
    Raw(0x65, 0x65),  // time point of day change
    Cnt(0x66, 0x67),
    Dur(0x68, 0x6F, Times::HoursToYears),  // since last cumulation, battery operating time
    Dt(0x70, 0x70),                        // date and time of battery change
    Fixed(0x71, 0x71, "dBm"),
    Raw(0x72, 0x73),  // daylight saving (type K), listening window (type L)
    Fixed(0x74, 0x74, "d"),
    Cnt(0x75, 0x75),
    Raw(0x76, 0x7F),
};

// FBh extension table.
inline constexpr UnitRow kExtensionFBUnits[] = {
    Sc(0x00, 0x01, 1, -1, "MWh"),
    Sc(0x02, 0x03, 1, 0, "kVARh"),
    Sc(0x04, 0x05, 1, 0, "kVAh"),
    Raw(0x06, 0x07),
    Sc(0x08, 0x09, 1, -1, "GJ"),
    Raw(0x0A, 0x0B),
    Sc(0x0C, 0x0F, 3, -1, "Mcal"),
    Sc(0x10, 0x11, 1, 2, "m³"),
    Raw(0x12, 0x13),
    Sc(0x14, 0x17, 3, -3, "kVAR"),
    Sc(0x18, 0x19, 1, 2, "t"),
    Sc(0x1A, 0x1B, 1, -1, "%"),
    Raw(0x1C, 0x1F),
    Fixed(0x20, 0x20, "ft³"),
    Tenth(0x21, 0x21, "ft³"),
    Tenth(0x22, 0x22, "US gal"),
    Fixed(0x23, 0x23, "US gal"),
    Sc(0x24, 0x24, 0, -3, "US gal/min"),
    Fixed(0x25, 0x25, "US gal/min"),
    Fixed(0x26, 0x26, "US gal/h"),
    Raw(0x27, 0x27),
    Sc(0x28, 0x29, 1, -1, "MW"),
    Tenth(0x2A, 0x2B, "°"),  // phase angles
    Sc(0x2C, 0x2F, 3, -3, "Hz"),
    Sc(0x30, 0x31, 1, -1, "GJ/h"),
    Raw(0x32, 0x33),
    Sc(0x34, 0x37, 3, -3, "kVA"),
    Raw(0x38, 0x57),
    Sc(0x58, 0x5F, 3, -3, "°F"),  // flow and return temperature
    Sc(0x60, 0x63, 3, -3, "°F"),  // temperature difference
    Sc(0x64, 0x67, 3, -3, "°F"),  // external temperature
    Raw(0x68, 0x6F),
    Sc(0x70, 0x73, 3, -3, "°F"),  // cold / warm temperature limit
    Sc(0x74, 0x77, 3, -3, "°C"),
    Sc(0x78, 0x7F, 7, -3, "W", true),  // cumulative count of maximum power
};

// Combinable VIFEs (after the VIF, or after the first VIFE of FBh/FDh).
enum class Effect : std::uint8_t {
    None,          // leaves value and unit alone
    Per,           // unit + "/" + text
    Times,         // unit + "·" + text
    Multiply,      // exponent + (code & mask) + offset
    Add,           // value + 10^((code & mask) + offset) in the unit of the VIF
    Date,          // the value is a date or date and time
    Duration,      // the value is a duration, unit by the code's low two bits
    Count,         // the value is a count without unit
    Manufacturer,  // the VIFEs after it are manufacturer specific
};

struct VifeRow {
    std::uint8_t from;
    std::uint8_t to;
    Effect effect;
    std::uint8_t mask;
    std::int8_t offset;
    std::string_view text;
};

constexpr VifeRow E(std::uint8_t from, std::uint8_t to, Effect e, std::string_view text = {}) {
    return {from, to, e, 0, 0, text};
}

inline constexpr VifeRow kVifeEffects[] = {
    E(0x00, 0x1F, Effect::None),  // error codes
    E(0x20, 0x20, Effect::Per, "s"),
    E(0x21, 0x21, Effect::Per, "min"),
    E(0x22, 0x22, Effect::Per, "h"),
    E(0x23, 0x23, Effect::Per, "d"),
    E(0x24, 0x24, Effect::Per, "week"),
    E(0x25, 0x25, Effect::Per, "month"),
    E(0x26, 0x26, Effect::Per, "year"),
    E(0x27, 0x27, Effect::Per, "revolution"),
    E(0x28, 0x2B, Effect::Per, "pulse"),  // increment per input / output pulse
    E(0x2C, 0x2C, Effect::Per, "l"),
    E(0x2D, 0x2D, Effect::Per, "m³"),
    E(0x2E, 0x2E, Effect::Per, "kg"),
    E(0x2F, 0x2F, Effect::Per, "K"),
    E(0x30, 0x30, Effect::Per, "kWh"),
    E(0x31, 0x31, Effect::Per, "GJ"),
    E(0x32, 0x32, Effect::Per, "kW"),
    E(0x33, 0x33, Effect::Per, "(K·l)"),
    E(0x34, 0x34, Effect::Per, "V"),
    E(0x35, 0x35, Effect::Per, "A"),
    E(0x36, 0x36, Effect::Times, "s"),
    E(0x37, 0x37, Effect::Times, "s/V"),
    E(0x38, 0x38, Effect::Times, "s/A"),
    E(0x39, 0x39, Effect::Date),   // start date(/time) of
    E(0x3A, 0x40, Effect::None),   // uncorrected, accumulation only if .., base conditions,
                                   // lower limit value
    E(0x41, 0x41, Effect::Count),  // number of exceeds of lower limit
    E(0x42, 0x43, Effect::Date),
    E(0x44, 0x45, Effect::None),
    E(0x46, 0x47, Effect::Date),
    E(0x48, 0x48, Effect::None),   // upper limit value
    E(0x49, 0x49, Effect::Count),  // number of exceeds of upper limit
    E(0x4A, 0x4B, Effect::Date),
    E(0x4C, 0x4D, Effect::None),
    E(0x4E, 0x4F, Effect::Date),
    E(0x50, 0x67, Effect::Duration),  // durations of limit exceeds
    E(0x68, 0x69, Effect::None),
    E(0x6A, 0x6B, Effect::Date),
    E(0x6C, 0x6D, Effect::None),
    E(0x6E, 0x6F, Effect::Date),
    {0x70, 0x77, Effect::Multiply, 7, -6, {}},
    {0x78, 0x7B, Effect::Add, 3, -3, {}},
    E(0x7C, 0x7C, Effect::None),
    {0x7D, 0x7D, Effect::Multiply, 0, 3, {}},
    E(0x7E, 0x7E, Effect::None),  // future value
    E(0x7F, 0x7F, Effect::Manufacturer),
};

// Row index for each of the 128 codes, built at compile time.
template <typename R, std::size_t N>
constexpr std::array<std::uint8_t, 128> RowIndex(const R (&rows)[N]) {
    std::array<std::uint8_t, 128> index{};
    index.fill(0xFF);
    for (std::size_t i = 0; i < N; ++i) {
        for (unsigned c = rows[i].from; c <= rows[i].to && c < 128; ++c) {
            index[c] = static_cast<std::uint8_t>(i);
        }
    }
    return index;
}

}  // namespace ms::value
