// A record's engineering value: the data read by its data field, scaled and given a unit by
// the VIF table row and the combinable VIFEs (ValueTables.h).
#include <array>
#include <cmath>
#include <cstdio>
#include <span>
#include <string_view>

#include "decode/HexText.h"
#include "decode/Value.h"
#include "decode/ValueData.h"
#include "decode/ValueTables.h"

namespace ms {

namespace {

using namespace value;

constexpr auto kPrimaryIndex = RowIndex(kPrimaryUnits);
constexpr auto kFDIndex = RowIndex(kExtensionFDUnits);
constexpr auto kFBIndex = RowIndex(kExtensionFBUnits);
constexpr auto kVifeIndex = RowIndex(kVifeEffects);

constexpr std::uint8_t kPlainText = 101;
constexpr std::uint8_t kExtensionFD = 1;
constexpr std::uint8_t kExtensionFB = 2;

constexpr std::string_view kAsciiKind = "Variable length: ASCII";
constexpr std::string_view kPositiveBcdKind = "Variable length: Positive BCD";
constexpr std::string_view kNegativeBcdKind = "Variable length: Negative BCD";
constexpr std::string_view kBinaryKind = "Variable length: Binary";

// Longest data field a record holds (ASCII LVAR); longer `totdati` texts are shown as
// they are.
constexpr std::size_t kMaxData = 256;

// The data bytes back from `totdati`; false when the text is not pairs of hex digits or
// longer than any record holds.
bool DataBytes(const std::string& text, std::uint8_t (&out)[kMaxData], std::size_t& count) {
    count = 0;
    if (text.size() % 2 != 0 || text.size() > 2 * kMaxData) return false;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = hex::Nibble(text[i]);
        const int lo = hex::Nibble(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out[count++] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return true;
}

// The VIFE bytes back from the "$3C $13 " text; stops at anything else.
void VifeBytes(const std::string& text, std::uint8_t (&out)[16], int& count) {
    count = 0;
    for (std::size_t i = 0; i + 2 < text.size() && count < 16; i += 4) {
        if (text[i] != '$') break;
        const int hi = hex::Nibble(text[i + 1]);
        const int lo = hex::Nibble(text[i + 2]);
        if (hi < 0 || lo < 0) break;
        out[count++] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
}

const UnitRow* TableRow(const TstrutturaDato& rec) {
    if (rec.vifvalue < 0) return nullptr;
    const unsigned code = static_cast<unsigned>(rec.vifvalue) & 0x7F;
    switch (rec.casovif) {
        case 0:
            return &kPrimaryUnits[kPrimaryIndex[code]];
        case kExtensionFD:
            return &kExtensionFDUnits[kFDIndex[code]];
        case kExtensionFB:
            return &kExtensionFBUnits[kFBIndex[code]];
        default:
            return nullptr;
    }
}

double Pow10(int e) {
    static constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                         1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const int a = e < 0 ? -e : e;
    const double p = a < 16 ? kPowers[a] : std::pow(10.0, a);
    return e < 0 ? 1 / p : p;
}

double Scale(double v, int e) {
    if (e >= 0) return v * Pow10(e);
    return v / Pow10(-e);  // exact powers of ten divide with one rounding
}

struct Meaning {
    Read read = Read::Raw;
    int exponent = 0;
    std::string_view unit;  // a table's text, or plainUnit
    std::string plainUnit;
    bool prefixed = false;
    bool hasAdd = false;
    int addExponent = 0;
    std::string suffix;  // "/h", "·s" from the VIFEs
};

// Applies the combinable VIFEs up to the first manufacturer-specific one.
void ApplyVifes(const TstrutturaDato& rec, Meaning& m) {
    if (rec.VIFE.empty()) return;
    std::uint8_t vifes[16];
    int count = 0;
    VifeBytes(rec.VIFE, vifes, count);
    // After FBh/FDh the first VIFE is the table code, after a VIF without extension bit no
    // VIFE may follow.
    int i = (rec.casovif == kExtensionFD || rec.casovif == kExtensionFB) ? 1 : 0;
    if (rec.casovif == 0 && (rec.VIF & 0x80) == 0) i = count;
    for (; i < count; ++i) {
        const unsigned code = vifes[i] & 0x7Fu;
        const VifeRow& row = kVifeEffects[kVifeIndex[code]];
        switch (row.effect) {
            case Effect::None:
                break;
            case Effect::Per:
                m.suffix += '/';
                m.suffix += row.text;
                break;
            case Effect::Times:
                m.suffix += "·";
                m.suffix += row.text;
                break;
            case Effect::Multiply:
                m.exponent += static_cast<int>(code & row.mask) + row.offset;
                break;
            case Effect::Add:
                m.hasAdd = true;
                m.addExponent = static_cast<int>(code & row.mask) + row.offset;
                break;
            case Effect::Date:
                m.read = Read::Date;
                break;
            case Effect::Duration:
                m.read = Read::Scaled;
                m.unit = kTimeUnits[0][code & 3];
                m.prefixed = false;
                break;
            case Effect::Count:
                m.read = Read::Count;
                m.unit = {};
                m.suffix.clear();
                break;
            case Effect::Manufacturer:
                return;  // the VIFEs after it are the maker's own
        }
    }
}

// Each value is built where it is returned, its strings constructed in place: filling a
// default-constructed value and returning it costs a copy of each string.
RecordValue Hex(std::string text) {
    const auto kind = text.empty() ? RecordValue::Kind::Empty : RecordValue::Kind::Hex;
    return RecordValue{kind, 0, 0, true, std::move(text), {}};
}

RecordValue TextValue(RecordValue::Kind kind, std::string text) {
    return RecordValue{kind, 0, 0, true, std::move(text), {}};
}

std::string UnitText(std::string_view unit, const std::string& suffix) {
    if (suffix.empty()) return std::string(unit);
    std::string s;
    s.reserve(unit.size() + suffix.size());
    s.append(unit);
    s += suffix;
    return s;
}

// Printable ASCII only: usable as UTF-8 as it is.
bool PlainAscii(const std::string& s) {
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c >= 0x7F) return false;
    }
    return true;
}

bool StartsWith(const std::string& s, std::string_view head) {
    return s.compare(0, head.size(), head) == 0;
}

// The data field code 0..15 from `dimension`, -1 for anything else (a project file can
// hold any number there).
int DataField(const TstrutturaDato& rec) {
    const long double d = rec.dimension;
    if (!(d >= 0 && d <= 15)) return -1;
    return static_cast<int>(d);
}

// The number in the data field, or why there is none.
RawNumber ReadNumber(const TstrutturaDato& rec, int field, std::span<const std::uint8_t> bytes) {
    switch (field) {
        case 1:
        case 2:
        case 3:
        case 4:
        case 6:
        case 7:
            return ReadInteger(bytes);
        case 5:
            return ReadReal(bytes);
        case 9:
        case 10:
        case 11:
        case 12:
        case 14:
            return ReadBcd(bytes, false);
        case 13:
            if (StartsWith(rec.descdim, kPositiveBcdKind)) return ReadBcd(bytes, false);
            if (StartsWith(rec.descdim, kNegativeBcdKind)) return ReadBcd(bytes, true);
            if (StartsWith(rec.descdim, kBinaryKind)) return ReadInteger(bytes);
            break;
        default:
            break;
    }
    RawNumber r;
    r.hex = HexDigits(bytes);
    return r;
}

}  // namespace

RecordValue DecodeValue(const TstrutturaDato& rec) {
    std::uint8_t data[kMaxData];
    std::size_t count = 0;
    if (!DataBytes(rec.totdati, data, count)) return Hex(rec.totdati);
    const std::span<const std::uint8_t> bytes(data, count);
    if (rec.errflag != 0 || bytes.empty()) return Hex(HexDigits(bytes));

    Meaning m;
    std::uint8_t tableCode = 0;
    if (rec.casovif == kPlainText) {
        m.read = Read::Scaled;
        if (PlainAscii(rec.VIFASCII)) {
            m.unit = rec.VIFASCII;
        } else {
            m.plainUnit = value::PlainTextUnit(rec.VIFASCII);
            m.unit = m.plainUnit;
        }
    } else if (const UnitRow* row = TableRow(rec)) {
        tableCode = static_cast<std::uint8_t>(rec.vifvalue & 0x7F);
        m.read = row->read;
        m.exponent = static_cast<int>(tableCode & row->mask) + row->offset;
        m.prefixed = row->prefixed;
        if (row->read == Read::Duration) {
            m.read = Read::Scaled;
            m.unit = kTimeUnits[static_cast<int>(row->times)][tableCode & 3];
        } else {
            m.unit = row->unit;
        }
    }
    if (m.read == Read::Raw) return Hex(HexDigits(bytes));
    ApplyVifes(rec, m);

    const int field = DataField(rec);
    // Texts are texts whatever the VIF says.
    if (field == 13 && StartsWith(rec.descdim, kAsciiKind)) {
        return TextValue(RecordValue::Kind::Text, ReadAsciiText(bytes));
    }
    if (m.read == Read::Date) {
        // Only the integer data fields carry the date types.
        std::string text = (field == 2 || field == 3 || field == 4 || field == 6)
                               ? ReadDateTime(bytes)
                               : std::string();
        if (text.empty()) return Hex(HexDigits(bytes));
        return TextValue(RecordValue::Kind::Date, std::move(text));
    }

    const RawNumber raw = ReadNumber(rec, field, bytes);
    if (!raw.ok) return Hex(raw.hex);

    int exponent = m.exponent;
    std::string_view unit = m.unit;
    char prefixedUnit[8];
    if (m.prefixed && !m.unit.empty()) {
        // Coarse scales read better with a prefix: 10^2 Wh -> 0.1 kWh.
        static constexpr char kPrefixes[] = {'\0', 'k', 'M', 'G'};
        int p = exponent + 1 >= 0 ? (exponent + 1) / 3 : 0;
        if (p > 3) p = 3;
        exponent -= 3 * p;
        if (p > 0) {
            prefixedUnit[0] = kPrefixes[p];
            const std::size_t n = m.unit.copy(prefixedUnit + 1, sizeof prefixedUnit - 1);
            unit = std::string_view(prefixedUnit, n + 1);
        }
    }
    double number = Scale(raw.number, exponent);
    int decimals = raw.real ? -1 : (exponent < 0 ? -exponent : 0);
    if (m.hasAdd) {
        // The constant is in the unit of the VIF, before any prefix was chosen.
        const int shown = m.addExponent + exponent - m.exponent;
        number += Scale(1.0, shown);
        const int places = shown < 0 ? -shown : 0;
        if (decimals >= 0 && places > decimals) decimals = places;
    }
    if (decimals > 17) decimals = 17;
    return RecordValue{RecordValue::Kind::Number, number, decimals, m.read != Read::Count, {},
                       UnitText(unit, m.suffix)};
}

std::string PlainValueText(const RecordValue& v) {
    if (v.kind != RecordValue::Kind::Number) return v.text;
    char buf[64];
    if (v.decimals < 0) {
        std::snprintf(buf, sizeof buf, "%.7g", v.number);
    } else if (std::fabs(v.number) >= 1e21) {  // beyond any meter: exponent notation
        std::snprintf(buf, sizeof buf, "%.15g", v.number);
    } else {
        std::snprintf(buf, sizeof buf, "%.*f", v.decimals, v.number);
    }
    std::string s = buf;
    // No "-0" or "-0.00" for a zero that came out negative.
    if (s[0] == '-' && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
    return s;
}

}  // namespace ms
