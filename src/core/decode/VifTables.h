/*
 * Holds the wording for a seven-bit VIF or VIFE code: the quantity, how its scale is written, a
 * type number and an icon, or a suffix for the quantity. The constexpr helpers build most rows and
 * fill in the fields that a kind of row does not use. IndexOf then maps the codes of a table to
 * row positions, so a lookup can go from code to index to row without searching. Ranges within one
 * table must not overlap, because a later row takes over the codes it shares with an earlier one.
 */
#pragma once
// The VIF tables as data: one row per code range of the primary table, the FDh and FBh
// extension tables and the combinable VIFE suffixes. Codes are the low seven bits.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace ms::vif {

// Decides which of mask, text and units carry meaning in a row; the helpers below fill the rest
// with defaults.
enum class Scale : std::uint8_t {
    Dash,       // "-"
    // For code 13h of the primary table, 13h & 7 is 3 and the row's text is "-6)", which gives the
    // example shown here, 10^-3 m3.
    Exponent,   // "10 el(" + (code & mask) + text, e.g. "10 el(3-6)"
    Fixed,      // text
    // The unit rows start at multiples of four, so the low two bits count from the row's first
    // code: 20h is seconds, 23h is days.
    Units,      // one of four unit texts chosen by the code's low two bits
    TimePoint,  // 6Ch date, 6Dh by the record's data field
};

// The enumerators follow the order of the sets in kUnitTexts, so a new one needs its four texts at
// the same position. The last two sets differ in wording only, "month" and "year" against "months"
// and "years".
enum class Units : std::uint8_t { SecondsToDays, HoursToYear, HoursToYears };

// A set has one text for each value of the code's low two bits. Code 32h of the FDh table uses the
// second set, and 32h & 3 = 2 selects "month".
inline constexpr std::array<std::array<std::string_view, 4>, 3> kUnitTexts = {{
    {"seconds", "minuts", "hours", "days"},
    {"hours", "days", "month", "year"},
    {"hours", "days", "months", "years"},
}};

// An aggregate filled by position, both in the helpers and in the Time Point row, so a field
// inserted in the middle must be added to those initialisers at the same place. The texts are
// views of string literals; a row owns nothing.
struct Row {
    // Both ends belong to the range; a row for a single code holds it twice.
    std::uint8_t from;
    std::uint8_t to;
    std::string_view quantity;  // empty: "Not specication ($" + code + ")"
    Scale scale;
    // In the Exponent rows this is the length of the range less one, so the exponent starts at 0
    // with the row: 58h to 5Bh has mask 3 and counts from 0 to 3.
    std::uint8_t mask;      // Exponent: bits of the code shown
    // The tail brings its own sign and the closing bracket: with "+2)", code 11h of the FBh table
    // reads "10 el(1+2)".
    std::string_view text;  // Exponent: tail after the bits; Fixed: the scale text
    // Has a meaning for Scale::Units; other rows hold SecondsToDays as a filler.
    Units units;
    // The primary table numbers its quantities individually, with 255 for reserved and unspecified
    // codes. It leaves out 19, the number that kExt uses.
    std::uint16_t typeData;
    std::string_view icon;
};

// The mask must fit the range, and the tail the unit named in q: code 05h with mask 7 and tail
// "-3)" reads "10 el(5-3)", that is 10^2 Wh.
constexpr Row Exp(std::uint8_t from, std::uint8_t to, std::string_view q, std::uint8_t mask,
                  std::string_view tail, std::uint16_t type, std::string_view icon = {}) {
    return {from, to, q, Scale::Exponent, mask, tail, Units::SecondsToDays, type, icon};
}
// Mask and text stay empty, because the unit is picked from kUnitTexts by the code itself.
constexpr Row Unit(std::uint8_t from, std::uint8_t to, std::string_view q, Units units,
                   std::uint16_t type, std::string_view icon = {}) {
    return {from, to, q, Scale::Units, 0, {}, units, type, icon};
}
constexpr Row Fix(std::uint8_t from, std::uint8_t to, std::string_view q, std::string_view scale,
                  std::uint16_t type, std::string_view icon = {}) {
    // A scale of "-" becomes Scale::Dash, so a table row writes the dash as plain text and need
    // not name the kind. The comparison is by characters, not by pointer, and works at compile
    // time.
    return {from, to, q, scale == "-" ? Scale::Dash : Scale::Fixed, 0, scale,
            Units::SecondsToDays, type, icon};
}
// For one code that has a name but neither a scale nor an icon; the dash passed on makes Fix
// choose Scale::Dash.
constexpr Row Text(std::uint8_t code, std::string_view q, std::uint16_t type) {
    return Fix(code, code, q, "-", type);
}
// The empty quantity is what asks for the generated text with the code in it. The type is 255 in
// whichever table this is used, which includes code 23h of the FDh table.
constexpr Row NotSpecified(std::uint8_t from, std::uint8_t to) {
    return Fix(from, to, {}, "-", 255);
}

// One number serves both tables, so the type does not tell their quantities apart; the quantity
// text does.
constexpr std::uint16_t kExt = 19;  // every code of the FDh and FBh tables
// Marks a code without a row in the arrays made by IndexOf. It therefore limits a table to 255
// rows, at positions 0 to 254.
constexpr std::uint8_t kNone = 0xFF;

// E000 0nnn .. E111 1010: the primary VIF table.
inline constexpr Row kPrimary[] = {
    Exp(0x00, 0x07, "Energy Wh", 7, "-3)", 0, "energy.bmp"),
    Exp(0x08, 0x0F, "Energy J", 7, ")", 1, "energy.bmp"),
    Exp(0x10, 0x17, "Volume m3", 7, "-6)", 2, "volume.bmp"),
    Exp(0x18, 0x1F, "Mass kg", 7, "-3)", 3, "mass.bmp"),
    Unit(0x20, 0x23, "on Time ", Units::SecondsToDays, 4, "time.bmp"),
    Unit(0x24, 0x27, "operating Time", Units::SecondsToDays, 5, "optime.bmp"),
    Exp(0x28, 0x2F, "Power W", 7, "-3)", 6, "power.bmp"),
    Exp(0x30, 0x37, "Power J/h", 7, ")", 7, "power.bmp"),
    Exp(0x38, 0x3F, "Volume Flow m3/h", 7, "-6)", 8, "volume.bmp"),
    Exp(0x40, 0x47, "Volume flow ext m3/min", 7, "-7)", 9, "volume.bmp"),
    Exp(0x48, 0x4F, "Volume flow ext m3/sec", 7, "-9)", 10, "volume.bmp"),
    Exp(0x50, 0x57, "Mass flow  kg/h", 7, "-3)", 11, "mass.bmp"),
    Exp(0x58, 0x5B, "Flow Temperature °C", 3, "-3)", 12, "temperature.bmp"),
    Exp(0x5C, 0x5F, "Return Temperature °C", 3, "-3)", 13, "temperature.bmp"),
    Exp(0x60, 0x63, "Temperature Difference k", 3, "-3)", 14, "tempdiff.bmp"),
    Exp(0x64, 0x67, "External  Temperature °C", 3, "-3)", 15, "extTempbmp.bmp"),
    Exp(0x68, 0x6B, "Pressure bar", 3, "-3)", 16, "pressure.bmp"),
    {0x6C, 0x6D, "Time Point", Scale::TimePoint, 0, {}, Units::SecondsToDays, 20, "time.bmp"},
    Text(0x6E, "Unit for H.C.A. ($6E)", 22),
    Text(0x6F, "reserved ($6f)", 255),
    Unit(0x70, 0x73, "Averaging duration", Units::SecondsToDays, 17, "timer.bmp"),
    Unit(0x74, 0x77, "Actualy duration", Units::SecondsToDays, 18, "timer.bmp"),
    Text(0x78, "Fabrication no ($78)", 23),
    Text(0x79, "Identification ($79)", 24),
    Text(0x7A, "Bus Address ($7A)", 25),
    NotSpecified(0x7B, 0x7F),  // extension codes, reached without a table of their own
};

// FDh: first VIFE of the main extension table.
inline constexpr Row kExtensionFD[] = {
    Exp(0x00, 0x03, "Credit of (currency units)", 3, "-3)", kExt),
    Exp(0x04, 0x07, "Debit Of (currency units)", 3, "-3)", kExt),
    Text(0x08, "Access number (trasmission count)", kExt),
    Text(0x09, "Medium (as in fixed header)", kExt),
    Text(0x0A, "Manufacter (as in fixed header)", kExt),
    Text(0x0B, "Parameter set identification", kExt),
    Text(0x0C, "Model version", kExt),
    Text(0x0D, "Hardware version", kExt),
    Text(0x0E, "Firmware version", kExt),
    Text(0x0F, "Software version", kExt),
    Text(0x10, "Customer location", kExt),
    Text(0x11, "Customer", kExt),
    Text(0x12, "Access code user", kExt),
    Text(0x13, "Access code operator", kExt),
    Text(0x14, "Access code system operator", kExt),
    Text(0x15, "Access code developer", kExt),
    Fix(0x16, 0x16, "Password", "-", kExt, "pwd.bmp"),
    Fix(0x17, 0x17, "Error flag (binary)", "-", kExt, "error.bmp"),
    Fix(0x18, 0x18, "Error mask", "-", kExt, "error.bmp"),
    Text(0x19, "Security key", kExt),
    Text(0x1A, "Digital output (binary)", kExt),
    Text(0x1B, "Digital input (binary)", kExt),
    Text(0x1C, "baudrate (baud)", kExt),
    Text(0x1D, "response delay time", kExt),
    Fix(0x1E, 0x1E, "retry", "-", kExt, "retry.bmp"),
    Text(0x1F, "Remote Control", kExt),
    Text(0x20, "First storage for cyclic storage", kExt),
    Text(0x21, "Last storage for cyclic storage", kExt),
    Text(0x22, "Size of storage block", kExt),
    NotSpecified(0x23, 0x23),
    Unit(0x24, 0x27, "Storage interval", Units::SecondsToDays, kExt),
    Fix(0x28, 0x28, "Storage interval", "months", kExt),
    Fix(0x29, 0x29, "Storage interval", "yeas", kExt),
    Text(0x2A, "Operator specific data", kExt),
    Text(0x2B, "Time point second", kExt),
    Unit(0x2C, 0x2F, "Duration since last readout", Units::SecondsToDays, kExt, "timer.bmp"),
    Unit(0x30, 0x33, "Duration of tarif", Units::HoursToYear, kExt, "timer.bmp"),
    Unit(0x34, 0x37, "Period of tarif", Units::SecondsToDays, kExt, "timer.bmp"),
    Fix(0x38, 0x38, "Period of tarif", "months", kExt),
    Fix(0x39, 0x39, "Period of tarif", "years", kExt),
    Text(0x3A, "dimension/no VIF", kExt),
    Text(0x3B, "Data container for wireless M-Bus protocol", kExt),
    Text(0x3C, "Period of nominal data retransmissions (seconds)", kExt),
    Text(0x3D, "Period of nominal data retransmissions (minutes)", kExt),
    Text(0x3E, "Period of nominal data retransmissions (hours)", kExt),
    Text(0x3F, "Period of nominal data retransmissions (days)", kExt),
    Exp(0x40, 0x4F, "Electric units Volt", 15, "-9)", kExt, "electric.bmp"),
    Exp(0x50, 0x5F, "Electric units A", 15, "-12)", kExt, "electric.bmp"),
    Text(0x60, "resent counter", kExt),
    Text(0x61, "Comulation counter", kExt),
    Text(0x62, "Control signal", kExt),
    Text(0x63, "Day of week", kExt),
    Text(0x64, "week number", kExt),
    Text(0x65, "Time point of day chamge", kExt),
    Text(0x66, "State of parameter activation", kExt),
    Text(0x67, "Special suppler inforamtion", kExt),
    Unit(0x68, 0x6B, "Duration since last comulation", Units::HoursToYears, kExt, "timer.bmp"),
    Unit(0x6C, 0x6F, "operating time battery", Units::HoursToYears, kExt, "optime.bmp"),
    Text(0x70, "Data and time of battery change", kExt),
    Text(0x71, "RF level units : dBm", kExt),
    Text(0x72, "Daylight savings (beginning, ending, deviation) data type K", kExt),
    Text(0x73, "Listening window management data type L", kExt),
    Text(0x74, "Remaining battery life time(days)", kExt),
    Text(0x75, "Number times the meter was stopped", kExt),
    Fix(0x76, 0x7F, "reserved", "-", kExt, "reservate.bmp"),
};

// Unlike NotSpecified, this gives the quantity a text of its own, the extension type and an icon,
// so no text has to be generated from the code.
constexpr Row Reserved(std::uint8_t from, std::uint8_t to) {
    return Fix(from, to, "Reserved", "-", kExt, "reservate.bmp");
}

// FBh: first VIFE of the alternate extension table.
inline constexpr Row kExtensionFB[] = {
    Exp(0x00, 0x01, "Energy MwH", 1, "-1)", kExt, "energy.bmp"),
    Exp(0x02, 0x03, "Reactive Energy kVARh", 1, ")", kExt, "energy.bmp"),
    Exp(0x04, 0x05, "Apparent Energy kVAh", 1, ")", kExt, "energy.bmp"),
    Reserved(0x06, 0x07),
    Exp(0x08, 0x09, "Energy GJ", 1, "-1)", kExt, "energy.bmp"),
    Reserved(0x0A, 0x0B),
    Exp(0x0C, 0x0F, "Energy MCal", 3, "-1)", kExt, "energy.bmp"),
    Exp(0x10, 0x11, "Volume m3", 1, "+2)", kExt, "volume.bmp"),
    Reserved(0x12, 0x13),
    Exp(0x14, 0x17, "Reactive Power kVAR", 3, "-3)", kExt, "power.bmp"),
    Exp(0x18, 0x19, "Mass t", 1, "+2)", kExt, "mass.bmp"),
    Exp(0x1A, 0x1B, "Relative humidity %", 1, "-1)", kExt),
    Reserved(0x1C, 0x1F),
    Fix(0x20, 0x20, "Volume feet", "-", kExt),
    Fix(0x21, 0x21, "Volume ", "0,1 feet 3", kExt, "volume.bmp"),
    Fix(0x22, 0x22, "Volume ", "0,1 american gallon", kExt, "volume.bmp"),
    Fix(0x23, 0x23, "Volume ", "1 american gallon", kExt, "volume.bmp"),
    Fix(0x24, 0x24, "Volume ", "0,001 american gallon min", kExt, "volume.bmp"),
    Fix(0x25, 0x25, "Volume ", "1 american gallon/min", kExt, "volume.bmp"),
    Fix(0x26, 0x26, "Volume ", "1 american gallon/h", kExt, "volume.bmp"),
    Reserved(0x27, 0x27),
    Exp(0x28, 0x29, "Power MW", 1, "-1)", kExt, "power.bmp"),
    Text(0x2A, "Phase U-U (volt. to volt.)", kExt),
    Text(0x2B, "Phase U-I (volt. to current)", kExt),
    Exp(0x2C, 0x2F, "Frequency Hz", 3, "-3)", kExt),
    Exp(0x30, 0x31, "Power GJ/h", 1, "-1)", kExt, "power.bmp"),
    Reserved(0x32, 0x33),
    Exp(0x34, 0x37, "Apparent power kVA", 3, "-3)", kExt, "power.bmp"),
    Reserved(0x38, 0x57),
    Exp(0x58, 0x5B, "Flow Temperature °F", 3, "-3)", kExt, "temperature.bmp"),
    Exp(0x5C, 0x5F, "Return Temperature °F", 3, "-3)", kExt, "temperature.bmp"),
    Exp(0x60, 0x63, "Difference Temperature °F", 3, "-3)", kExt, "tempdiff.bmp"),
    Exp(0x64, 0x67, "External Temperature °F", 3, "-3)", kExt, "extTempbmp.bmp"),
    Reserved(0x68, 0x6F),
    Exp(0x70, 0x73, "Cold Warm Temperature limit°F", 3, "-3)", kExt, "limittemperature.bmp"),
    Exp(0x74, 0x77, "Cold Warm Temperature limit°C", 3, "-3)", kExt, "limittemperature.bmp"),
    Exp(0x78, 0x7F, "Cumul count max power W", 7, "-3)", kExt),
};

// Combinable VIFEs appended to the quantity: head + optional number + tail.
enum class Number : std::uint8_t {
    // The suffix is head alone; mask and offset are 0 and tail is empty in these rows.
    None,
    // Code 52h has mask 3, which leaves 2, so the suffix reads " Duration 02 of first lower limit
    // exceed".
    TwoDigits,  // (code & mask), two decimal digits
    // Code 74h gives 4 - 6 = -2, so its text ends in "10^(-2)". The sum can fall below zero and
    // must be handled as a signed number.
    Signed,     // (code & mask) + offset, plain decimal
};

// The suffix is joined to the quantity, so a blank between the two has to be part of head.
struct SuffixRow {
    std::uint8_t from;
    std::uint8_t to;
    std::string_view head;
    Number number;
    std::uint8_t mask;
    // Differs from 0 in the two correction rows, 70h to 77h and 78h to 7Bh.
    std::int8_t offset;
    std::string_view tail;
};

constexpr SuffixRow Sfx(std::uint8_t code, std::string_view text) {
    return {code, code, text, Number::None, 0, 0, {}};
}
constexpr SuffixRow Dur(std::uint8_t from, std::uint8_t to, std::string_view tail) {
    // Deriving the mask from the range works when the length is a power of two and the start a
    // multiple of it: 60h to 67h gives 7, so 65h shows 05. The cast is needed because the
    // subtraction yields an int, which the braces would refuse to narrow.
    return {from, to, " Duration ", Number::TwoDigits, static_cast<std::uint8_t>(to - from), 0,
            tail};
}

// This table has gaps, unlike the three before it: 00h to 1Fh, 3Fh, 44h, 45h, 4Ch, 4Dh and 7Ch
// have no row. Their index entry is kNone, which must be ruled out before the entry is used as a
// position.
inline constexpr SuffixRow kSuffixes[] = {
    Sfx(0x20, " per second"),
    Sfx(0x21, " per minute"),
    Sfx(0x22, " per hour"),
    Sfx(0x23, " per day"),
    Sfx(0x24, " per week"),
    Sfx(0x25, " per month"),
    Sfx(0x26, " per year"),
    Sfx(0x27, "per revolution / measurement"),
    Sfx(0x28, " increment per input pulse on input channel 0"),
    Sfx(0x29, " increment per input pulse on input channel 1"),
    Sfx(0x2A, " increment per output pulse on output channel 0"),
    Sfx(0x2B, " increment per output pulse on output channel 1"),
    Sfx(0x2C, " per liter"),
    Sfx(0x2D, " per m3"),
    Sfx(0x2E, " per kg"),
    Sfx(0x2F, " per K (Kelvin)"),
    Sfx(0x30, " per kWh"),
    Sfx(0x31, " per GJ"),
    Sfx(0x32, " per kW"),
    Sfx(0x33, " per (K*l)(Kelvin*liter)"),
    Sfx(0x34, " per V (Volt)"),
    Sfx(0x35, " per A (Ampere)"),
    Sfx(0x36, " multiplied by sek"),
    Sfx(0x37, " multiplied by sek / V"),
    Sfx(0x38, " multiplied by sek / A"),
    Sfx(0x39, " start date(/time)"),
    Sfx(0x3A, " VIF contains uncorrected unit instead of corrected unit"),
    Sfx(0x3B, " Accumulation only if positive contributions"),
    Sfx(0x3C, " Accumulation of abs value only if negative contributions"),
    Sfx(0x3D, " Reserved for alternate non-metric system (according with Annex C)"),
    Sfx(0x3E, " Value at base conditions"),
    Sfx(0x40, " lower limit value"),
    Sfx(0x41, " # of exceeds of lower limit"),
    Sfx(0x42, " Date(/time) of begin of first lower limit exceed"),
    Sfx(0x43, " Date(/time) of end of first lower limit exceed"),
    Sfx(0x46, " Date(/time) of begin of last lower limit exceed"),
    Sfx(0x47, " Date(/time) of end of last lower limit exceed"),
    Sfx(0x48, " upper limit value"),
    Sfx(0x49, " # of exceeds of upper limit"),
    Sfx(0x4A, " Date(/time) of begin of first upper limit exceed"),
    Sfx(0x4B, " Date(/time) of end of first upper limit exceed"),
    Sfx(0x4E, " Date(/time) of begin of last upper limit exceed"),
    Sfx(0x4F, " Date(/time) of end of last upper limit exceed"),
    Dur(0x50, 0x53, " of first lower limit exceed"),
    Dur(0x54, 0x57, " of last lower limit exceed"),
    Dur(0x58, 0x5B, " of first upper limit exceed"),
    Dur(0x5C, 0x5F, " of last upper limit exceed"),
    Dur(0x60, 0x67, " of fist"),
    Sfx(0x68, " Value During lower limit exceed"),
    Sfx(0x69, " Leakage values"),
    Sfx(0x6A, " Date(/time) of begin of first"),
    Sfx(0x6B, " Date(/time) of end of first"),
    Sfx(0x6C, " Value During upper limit exceed"),
    Sfx(0x6D, " Overflow values"),
    Sfx(0x6E, " Date(/time) of begin of last"),
    Sfx(0x6F, " Date(/time) of end of last"),
    {0x70, 0x77, " Multiplicative correction factor: 10^(", Number::Signed, 7, -6, ")"},
    {0x78, 0x7B, " Additive correction constant: 10^(", Number::Signed, 3, -3, ") * unit of VIF"},
    Sfx(0x7D, " Multiplicative correction factor: 10^(3)"),
    Sfx(0x7E, " future value"),
    Sfx(0x7F, " next VIFE's and data of this block are manufacturer specific"),
};

// Row index for each of the 128 codes (kNone where no row holds the code), built once at
// compile time so a lookup is one array access.
template <typename R, std::size_t N>
constexpr std::array<std::uint8_t, 128> IndexOf(const R (&rows)[N]) {
    std::array<std::uint8_t, 128> index{};
    // Without this fill a code in a gap would hold 0 and look like a match for the first row.
    index.fill(kNone);
    for (std::size_t i = 0; i < N; ++i) {
        // The counter is wider than the byte fields, so it cannot wrap round at 255, and the bound
        // of 128 keeps a row with too high an end inside the array.
        for (unsigned c = rows[i].from; c <= rows[i].to && c < 128; ++c) {
            // Volume is the third primary row, so codes 10h to 17h get 2. A position of 255 could
            // not be told from kNone, and higher ones would lose their upper bits in the cast.
            index[c] = static_cast<std::uint8_t>(i);
        }
    }
    return index;
}

}  // namespace ms::vif
