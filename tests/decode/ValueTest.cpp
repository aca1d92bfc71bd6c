// Engineering values: data types, scaling and units by VIF and VIFE, dates, and the cases
// that must show the bytes rather than a number.
#include <gtest/gtest.h>

#include "TableGaps.h"
#include "decode/Decode.h"
#include "decode/Value.h"
#include "decode/ValueTables.h"

namespace ms {
namespace {

using Bytes = std::vector<std::uint8_t>;

using mstest::Gaps;

// An empty Gaps result means no code in the table was left without a range. A new or changed range
// in one of the four tables must keep it that way, or the uncovered codes are listed in the
// failure.
TEST(ValueTables, RangesAreSortedDisjointAndCoverEveryCode) {
    EXPECT_EQ(Gaps(value::kPrimaryUnits), std::vector<int>{});
    EXPECT_EQ(Gaps(value::kExtensionFDUnits), std::vector<int>{});
    EXPECT_EQ(Gaps(value::kExtensionFBUnits), std::vector<int>{});
    EXPECT_EQ(Gaps(value::kVifeEffects), std::vector<int>{});
}

// The record walk of one record, then its value.
RecordValue ValueOf(const Bytes& record) {
    // The frame of test::LongFrame, built byte by byte.
    Bytes f = {0x68, 0,    0,    0x68, 0x08, 0x05, 0x72, 0x78, 0x56, 0x34,
               0x12, 0x34, 0x0A, 0x01, 0x07, 0x2A, 0x00, 0x00, 0x00};
    // The record goes behind the 19 fixed bytes, so the walk meets it as the first record of the
    // frame.
    for (std::uint8_t b : record) f.push_back(b);
    // Both length bytes count from offset 4 up to the last record byte, leaving out checksum and
    // stop byte. A 3-byte record gives 22 - 4 = 18. This has to run before those two bytes are
    // appended, and the single length byte limits a record to 240 bytes.
    f[1] = f[2] = static_cast<std::uint8_t>(f.size() - 4);
    std::uint8_t sum = 0;
    // The checksum is the sum modulo 256 of the bytes from offset 4 on, so the start bytes and the
    // two length bytes do not enter it.
    for (std::size_t i = 4; i < f.size(); ++i) sum = static_cast<std::uint8_t>(sum + f[i]);
    f.push_back(sum);
    f.push_back(0x16);
    RecordDecoderState st;
    DecodeRecords(f.data(), f.size(), st, WalkMode::Sniffer, DecodeStamp{"d", "t"});
    // A frame or record the walk rejects leaves the list empty. The default value returned then
    // makes the case fail on its expectations instead of reading past the list.
    if (st.DecodedRecords.empty()) return {};
    return DecodeValue(st.DecodedRecords[0]);
}

using K = RecordValue::Kind;

// The record bytes start at the DIF, followed by VIF, VIFEs and data as sent, low byte first. The
// expected unit is empty where the value is shown as hex, text or a date.
struct Case {
    const char* name;
    Bytes record;
    K kind;
    const char* plain;  // PlainValueText
    const char* unit;
};

// Non-fatal expectations are used so that one failing case reports kind, text and unit together
// and the cases after it still run.
void Check(const Case& c) {
    // The cases share these lines, so the trace is what tells which of them failed.
    SCOPED_TRACE(c.name);
    const RecordValue v = ValueOf(c.record);
    EXPECT_EQ(v.kind, c.kind);
    EXPECT_EQ(PlainValueText(v), c.plain);
    EXPECT_EQ(v.unit, c.unit);
}

// Most rows use VIF 13h, which scales by 10^-3 m³, and the decimals follow the scale: 1234h is
// 4660 and prints as 4.660, with its last zero. A BCD number with F as top digit is negative: 23
// F1 reads F123, so -123, and 5Ah makes it -12.3. In the LVAR rows the first data byte gives type
// and length: C2h is positive BCD in 2 bytes, D1h negative BCD in 1, E2h binary in 2. Invalid BCD
// is shown top digit first (4A 12 as 124A), but a NaN real in the order sent.
TEST(Value, DataTypes) {
    const Case cases[] = {
        {"8-bit negative", {0x01, 0x13, 0xFF}, K::Number, "-0.001", "m³"},
        {"16-bit", {0x02, 0x13, 0x34, 0x12}, K::Number, "4.660", "m³"},
        {"24-bit negative", {0x03, 0x16, 0x00, 0x00, 0x80}, K::Number, "-8388608", "m³"},
        {"32-bit", {0x04, 0x06, 0x39, 0x30, 0x00, 0x00}, K::Number, "12345", "kWh"},
        {"48-bit", {0x06, 0x16, 1, 0, 0, 0, 0, 0x80}, K::Number, "-140737488355327", "m³"},
        {"64-bit",
         {0x07, 0x16, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         K::Number,
         "-1",
         "m³"},
        {"real", {0x05, 0x2B, 0x00, 0x00, 0xC0, 0x3F}, K::Number, "1.5", "W"},
        {"real NaN", {0x05, 0x2B, 0x00, 0x00, 0xC0, 0x7F}, K::Hex, "0000C07F", ""},
        {"2-digit BCD", {0x09, 0x5A, 0x42}, K::Number, "4.2", "°C"},
        {"8-digit BCD", {0x0C, 0x05, 0x56, 0x34, 0x12, 0x00}, K::Number, "12345.6", "kWh"},
        {"12-digit BCD",
         {0x0E, 0x13, 0x12, 0x90, 0x78, 0x56, 0x34, 0x12},
         K::Number,
         "123456789.012",
         "m³"},
        {"negative BCD", {0x0A, 0x5A, 0x23, 0xF1}, K::Number, "-12.3", "°C"},
        {"invalid BCD keeps the digits",
         {0x0C, 0x13, 0xFF, 0xFF, 0xFF, 0xFF},
         K::Hex,
         "FFFFFFFF",
         ""},
        {"BCD with a letter inside", {0x0A, 0x13, 0x4A, 0x12}, K::Hex, "124A", ""},
        {"LVAR positive BCD", {0x0D, 0x13, 0xC2, 0x34, 0x12}, K::Number, "1.234", "m³"},
        {"LVAR negative BCD", {0x0D, 0x13, 0xD1, 0x99}, K::Number, "-0.099", "m³"},
        {"LVAR binary", {0x0D, 0x13, 0xE2, 0x01, 0x02}, K::Number, "0.513", "m³"},
        {"LVAR binary too long for a number",
         {0x0D, 0x13, 0xE9, 1, 2, 3, 4, 5, 6, 7, 8, 9},
         K::Hex,
         "010203040506070809",
         ""},
        {"LVAR ASCII, last byte first",
         {0x0D, 0xFD, 0x0F, 0x03, 0x43, 0x42, 0x41},
         K::Text,
         "ABC",
         ""},
        {"LVAR real is not defined",
         {0x0D, 0x13, 0xF0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0xA, 0xB, 0xC, 0xD, 0xE, 0xF, 0x10},
         K::Hex,
         "0102030405060708090A0B0C0D0E0F10",
         ""},
        {"no data", {0x00, 0x13}, K::Empty, "", ""},
    };
    for (const auto& c : cases) Check(c);
}

// The unit steps up only where the scale reaches it: code 04h (10 Wh) turns 16 into 160 Wh, while
// 06h (1000 Wh) gives 16 kWh. For return temperature 81 02 is 0281h = 641, and 5Eh scales by 10^-1
// to 64.1. A plain-text unit is sent last character first behind its length, so h, W, k reads as
// kWh. Manufacturer and reserved codes give no scale, so the bytes are shown as sent.
TEST(Value, ScaleAndUnitByVif) {
    const Case cases[] = {
        {"Wh fine scale stays Wh", {0x02, 0x03, 0x10, 0x00}, K::Number, "16", "Wh"},
        {"10 Wh", {0x02, 0x04, 0x10, 0x00}, K::Number, "160", "Wh"},
        {"1 kWh", {0x02, 0x06, 0x10, 0x00}, K::Number, "16", "kWh"},
        {"10 kWh", {0x02, 0x07, 0x10, 0x00}, K::Number, "160", "kWh"},
        {"MJ", {0x02, 0x0E, 0x07, 0x00}, K::Number, "7", "MJ"},
        {"volume in litres", {0x02, 0x13, 0x07, 0x00}, K::Number, "0.007", "m³"},
        {"mass", {0x02, 0x1B, 0x07, 0x00}, K::Number, "7", "kg"},
        {"on time hours", {0x02, 0x22, 0x07, 0x00}, K::Number, "7", "h"},
        {"operating time days", {0x02, 0x27, 0x07, 0x00}, K::Number, "7", "d"},
        {"power kW", {0x02, 0x2E, 0x07, 0x00}, K::Number, "7", "kW"},
        {"flow m3/h", {0x02, 0x3B, 0x07, 0x00}, K::Number, "0.007", "m³/h"},
        {"return temperature", {0x02, 0x5E, 0x81, 0x02}, K::Number, "64.1", "°C"},
        {"temperature difference", {0x02, 0x61, 0x81, 0x02}, K::Number, "6.41", "K"},
        {"pressure", {0x02, 0x69, 0x07, 0x00}, K::Number, "0.07", "bar"},
        {"fabrication number", {0x0C, 0x78, 0x78, 0x56, 0x34, 0x12}, K::Number, "12345678", ""},
        {"FB MWh", {0x02, 0xFB, 0x01, 0x07, 0x00}, K::Number, "7", "MWh"},
        {"FB GJ", {0x02, 0xFB, 0x08, 0x07, 0x00}, K::Number, "0.7", "GJ"},
        {"FD volts", {0x02, 0xFD, 0x48, 0xE6, 0x00}, K::Number, "23.0", "V"},
        {"FD amperes", {0x02, 0xFD, 0x59, 0x0A, 0x00}, K::Number, "0.010", "A"},
        {"FD firmware version", {0x01, 0xFD, 0x0E, 0x02}, K::Number, "2", ""},
        {"FD battery hours", {0x02, 0xFD, 0x6C, 0x07, 0x00}, K::Number, "7", "h"},
        {"plain-text unit", {0x02, 0x7C, 0x03, 'h', 'W', 'k', 0x07, 0x00}, K::Number, "7", "kWh"},
        {"manufacturer VIF", {0x02, 0x7F, 0x07, 0x00}, K::Hex, "0700", ""},
        {"reserved VIF", {0x02, 0x6F, 0x07, 0x00}, K::Hex, "0700", ""},
        {"FD reserved", {0x02, 0xFD, 0x7A, 0x07, 0x00}, K::Hex, "0700", ""},
    };
    for (const auto& c : cases) Check(c);
}

// Bit 7 of a VIF or VIFE says another one follows, so 93h is 13h with a VIFE behind it. Factors
// multiply the VIF's scale: 74h is 10^(4-6), so 7 becomes 7 * 10^-3 * 10^-2 = 0.00007. A constant
// is added after scaling: 7Ah adds 10^(2-3), giving 0.007 + 0.1 = 0.107. Codes 49h, 52h and 4Ah
// replace the meaning of the value, so the m³ of the VIF disappears. Behind FDh the first code
// picks the unit, and only the next one combines with it.
TEST(Value, CombinableVifes) {
    const Case cases[] = {
        {"multiplicative 10^-2", {0x02, 0x93, 0x74, 0x07, 0x00}, K::Number, "0.00007", "m³"},
        {"multiplicative 10^1 on kWh", {0x02, 0x86, 0x77, 0x07, 0x00}, K::Number, "70", "kWh"},
        {"times 1000", {0x02, 0x93, 0x7D, 0x07, 0x00}, K::Number, "7", "m³"},
        {"additive 10^-1", {0x02, 0x93, 0x7A, 0x07, 0x00}, K::Number, "0.107", "m³"},
        {"per hour", {0x02, 0x96, 0x22, 0x07, 0x00}, K::Number, "7", "m³/h"},
        {"two VIFEs", {0x02, 0x96, 0xA2, 0x75, 0x07, 0x00}, K::Number, "0.7", "m³/h"},
        {"FD table code is not a VIFE",
         {0x02, 0xFD, 0xC8, 0x22, 0xE6, 0x00},
         K::Number,
         "23.0",
         "V/h"},
        {"number of exceeds", {0x02, 0x96, 0x49, 0x03, 0x00}, K::Number, "3", ""},
        {"duration of a limit exceed", {0x02, 0x96, 0x52, 0x03, 0x00}, K::Number, "3", "h"},
        {"date of a limit exceed", {0x02, 0x96, 0x4A, 0x8D, 0x13}, K::Date, "2012-03-13", ""},
        // Meters tag phases and the like with manufacturer VIFEs behind a standard VIF; the
        // VIF still says what the number is, and the VIFEs after 7Fh are not read.
        {"manufacturer VIFEs follow",
         {0x02, 0x96, 0xFF, 0xA2, 0x75, 0x07, 0x00},
         K::Number,
         "7",
         "m³"},
        {"plain text with per hour",
         {0x02, 0xFC, 0x01, 'l', 0x22, 0x07, 0x00},
         K::Number,
         "7",
         "l/h"},
    };
    for (const auto& c : cases) Check(c);
}

// Type G packs day, month and a split year: in 8D 13 the low five bits of 8Dh are day 13, the low
// four of 13h month 3, and the year is 4 from the top three bits of 8Dh plus 8 from the high half
// of 13h, so 2012. Year 99 reads as 1999. Under 6Dh the data length picks the type: 3 bytes J, 4
// bytes F, 6 bytes I. Zero day and month are printed as they are; only the flag in bit 7 of the
// minute byte gives "invalid".
TEST(Value, DatesAndTimes) {
    const Case cases[] = {
        {"type G", {0x02, 0x6C, 0x8D, 0x13}, K::Date, "2012-03-13", ""},
        {"type G zero", {0x02, 0x6C, 0x00, 0x00}, K::Date, "2000-00-00", ""},
        {"type F", {0x04, 0x6D, 0x0B, 0x0B, 0xCD, 0x13}, K::Date, "2014-03-13T11:11", ""},
        {"type F invalid flag", {0x04, 0x6D, 0x8B, 0x0B, 0xCD, 0x13}, K::Date, "invalid", ""},
        {"type I",
         {0x06, 0x6D, 0x1E, 0x0B, 0x0B, 0xCD, 0x13, 0x00},
         K::Date,
         "2014-03-13T11:11:30",
         ""},
        {"type I invalid flag",
         {0x06, 0x6D, 0x1E, 0x8B, 0x0B, 0xCD, 0x13, 0x00},
         K::Date,
         "invalid",
         ""},
        {"type J", {0x03, 0x6D, 0x1E, 0x0B, 0x0B}, K::Date, "11:11:30", ""},
        {"date in BCD is not a date type", {0x0A, 0x6C, 0x8D, 0x13}, K::Hex, "8D13", ""},
        {"year before 1981 wraps", {0x02, 0x6C, 0x61, 0xC1}, K::Date, "1999-01-01", ""},
        {"battery change date",
         {0x04, 0xFD, 0x70, 0x0B, 0x0B, 0xCD, 0x13},
         K::Date,
         "2014-03-13T11:11",
         ""},
    };
    for (const auto& c : cases) Check(c);
}

TEST(Value, ManufacturerDataShowsNoNumber) {
    // DIF 0Fh starts manufacturer data, whose layout is unknown. Only the absence of a number is
    // fixed here, not which other kind is returned.
    const RecordValue v = ValueOf({0x0F, 0x01, 0x02, 0x03});
    EXPECT_NE(v.kind, K::Number);
}

// A record as a project file gives it back: no data field code, no LVAR byte, only the
// stored fields. The value comes out the same.
TEST(Value, RecordFromStoredFieldsOnly) {
    // Dimension 12 stands in for the data field code and means 8-digit BCD. The digits 00123456 at
    // 100 Wh are 12345.6 kWh, and the factor 1000 of VIFE 7Dh keeps the digits and moves the unit
    // to MWh.
    TstrutturaDato r;
    r.dimension = 12;
    // The stored hex text keeps the order of transmission, low byte first.
    r.totdati = "56341200";
    r.VIF = 0x85;
    // VIFEs are stored as text, "$" before the hex digits and a space behind them.
    r.VIFE = "$7D ";
    r.prinvife = 0x7D;
    r.vifvalue = 0x85;
    r.casovif = 0;
    const RecordValue v = DecodeValue(r);
    EXPECT_EQ(v.kind, K::Number);
    EXPECT_EQ(PlainValueText(v), "12345.6");
    EXPECT_EQ(v.unit, "MWh");

    TstrutturaDato text;
    text.dimension = 13;
    // With no LVAR byte stored, this description is what tells that the variable-length data is
    // ASCII.
    text.descdim = "Variable length: ASCII string with 2 characters";
    text.totdati = "4241";
    text.casovif = 1;
    text.vifvalue = 0x0F;
    EXPECT_EQ(DecodeValue(text).text, "AB");

    TstrutturaDato broken = r;
    // A non-hex letter and an odd number of digits must end in the hex display, not in a number
    // made from the readable part.
    broken.totdati = "5G3";
    EXPECT_EQ(DecodeValue(broken).kind, K::Hex);
    // A "$" without digits must not upset the parsing, and with no data left the kind is Empty
    // rather than Hex.
    broken.VIFE = "$";
    broken.totdati = "";
    EXPECT_EQ(DecodeValue(broken).kind, K::Empty);
}

}  // namespace
}  // namespace ms
