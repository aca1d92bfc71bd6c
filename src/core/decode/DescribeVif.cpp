// What a record's VIF means: quantity and scale texts, quantity class, default icon and the
// suffix of the first combinable VIFE, all looked up in the tables of VifTables.h.
#include <string>

#include "decode/Decode.h"
#include "decode/HexText.h"
#include "decode/VifTables.h"

namespace ms {

namespace {

using namespace vif;

constexpr auto kPrimaryIndex = IndexOf(kPrimary);
constexpr auto kFDIndex = IndexOf(kExtensionFD);
constexpr auto kFBIndex = IndexOf(kExtensionFB);
constexpr auto kSuffixIndex = IndexOf(kSuffixes);

constexpr std::uint16_t kPlainTextClass = 21;
constexpr std::uint16_t kNoClass = 255;

void AppendNumber(std::string& out, int value) { out += std::to_string(value); }

std::string ScaleText(const Row& row, unsigned code, std::uint8_t datafield) {
    switch (row.scale) {
        case Scale::Dash: return "-";
        case Scale::Fixed: return std::string(row.text);
        case Scale::Units: return std::string(kUnitTexts[static_cast<int>(row.units)][code & 3]);
        case Scale::Exponent: {
            std::string s = "10 el(";
            AppendNumber(s, static_cast<int>(code & row.mask));
            s += row.text;
            return s;
        }
        case Scale::TimePoint:
            if (code == 0x6C) return "date (Type G)";
            if (datafield == 4) return "time + date (Type F)";
            if (datafield == 3) return "Time of day (Type J)";
            return "Year down to second (Type I)";
    }
    return "-";
}

void FromTable(const Row* rows, const std::array<std::uint8_t, 128>& index, unsigned code,
               TstrutturaDato& rec, VifDescription& d) {
    const std::uint8_t at = index[code & 0x7F];
    if (at == kNone) return;  // every table covers all 128 codes; kept for safety
    const Row& row = rows[at];
    if (row.quantity.empty()) {
        d.quantity = "Not specication ($";
        hex::AppendByte(d.quantity, static_cast<std::uint8_t>(code));
        d.quantity += ')';
    } else {
        d.quantity = row.quantity;
    }
    d.scale = ScaleText(row, code, rec.datafield);
    rec.type_data = row.typeData;
    if (!row.icon.empty() && rec.icon.empty()) d.icon = row.icon;
}

void AppendSuffix(unsigned code, std::string& quantity) {
    const std::uint8_t at = kSuffixIndex[code & 0x7F];
    if (at == kNone) return;
    const SuffixRow& row = kSuffixes[at];
    quantity += row.head;
    const int bits = static_cast<int>(code & row.mask);
    if (row.number == Number::TwoDigits) {
        quantity.push_back(static_cast<char>('0' + bits / 10));
        quantity.push_back(static_cast<char>('0' + bits % 10));
    } else if (row.number == Number::Signed) {
        AppendNumber(quantity, bits + row.offset);
    }
    quantity += row.tail;
}

}  // namespace

VifDescription DescribeVif(TstrutturaDato& rec) {
    VifDescription d;
    rec.type_data = kNoClass;
    const unsigned code = static_cast<unsigned>(rec.vifvalue) & 0x7F;
    switch (rec.casovif) {
        case 0: FromTable(kPrimary, kPrimaryIndex, code, rec, d); break;
        case 1: FromTable(kExtensionFD, kFDIndex, code, rec, d); break;
        case 2: FromTable(kExtensionFB, kFBIndex, code, rec, d); break;
        case 100:
            d.quantity = "Manufacturer Specific";
            d.scale = "-";
            break;
        case 101:
            rec.type_data = kPlainTextClass;
            d.quantity = "VIF is in ASCII: " + rec.VIFASCII;
            d.scale = "-";
            break;
        case 102:
            d.dimensionCell = "Manufacturer Specific";
            d.functionCell = "-";
            break;
        default: break;
    }
    // Only the first VIFE counts, and only behind a VIF that is no extension code.
    const std::uint8_t v = rec.VIF;
    if ((v & 0x80) != 0 && v != 0xFB && v != 0xFD && v != 0xFE && v != 0xFF) {
        AppendSuffix(static_cast<unsigned>(rec.prinvife) & 0x7F, d.quantity);
    }
    return d;
}

}  // namespace ms
