// What a record's VIF means: quantity and scale texts, quantity class, default icon and the
// suffix of the first combinable VIFE, all looked up in the tables of VifTables.h.
#include <algorithm>
#include <charconv>
#include <string>
#include <string_view>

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

// Scale texts and VIFE suffixes are put together in a buffer and become a string with one
// call: building them piece by piece costs a call, and often a reallocation, per piece.
class TextBuffer {
public:
    static constexpr std::size_t kCapacity = 128;

    TextBuffer& operator<<(std::string_view text) {
        const std::size_t n = std::min(text.size(), kCapacity - size_);
        text.copy(buf_ + size_, n);
        size_ += n;
        return *this;
    }
    TextBuffer& operator<<(int value) {
        size_ = static_cast<std::size_t>(std::to_chars(buf_ + size_, buf_ + kCapacity, value).ptr -
                                         buf_);
        return *this;
    }
    std::string_view view() const { return {buf_, size_}; }

private:
    char buf_[kCapacity];
    std::size_t size_ = 0;
};

// Every text put together here fits the buffer: the longest table texts and four characters
// for a number.
template <std::size_t N>
constexpr std::size_t LongestScale(const Row (&rows)[N]) {
    std::size_t longest = 0;
    for (const Row& r : rows) longest = std::max(longest, r.text.size());
    return longest + std::string_view("10 el(").size();
}
constexpr std::size_t LongestSuffix() {
    std::size_t longest = 0;
    for (const SuffixRow& r : kSuffixes) {
        longest = std::max(longest, r.head.size() + r.tail.size());
    }
    return longest;
}
static_assert(LongestScale(kPrimary) + 4 <= TextBuffer::kCapacity);
static_assert(LongestScale(kExtensionFD) + 4 <= TextBuffer::kCapacity);
static_assert(LongestScale(kExtensionFB) + 4 <= TextBuffer::kCapacity);
static_assert(LongestSuffix() + 4 <= TextBuffer::kCapacity);

std::string_view ScaleText(const Row& row, unsigned code, std::uint8_t datafield,
                           TextBuffer& buffer) {
    switch (row.scale) {
        case Scale::Dash: return "-";
        case Scale::Fixed: return row.text;
        case Scale::Units: return kUnitTexts[static_cast<int>(row.units)][code & 3];
        case Scale::Exponent:
            return (buffer << "10 el(" << static_cast<int>(code & row.mask) << row.text).view();
        case Scale::TimePoint:
            if (code == 0x6C) return "date (Type G)";
            if (datafield == 4) return "time + date (Type F)";
            if (datafield == 3) return "Time of day (Type J)";
            return "Year down to second (Type I)";
    }
    return "-";
}

const Row* Lookup(const Row* rows, const std::array<std::uint8_t, 128>& index, unsigned code) {
    const std::uint8_t at = index[code & 0x7F];
    return at == kNone ? nullptr : &rows[at];  // every table covers all 128 codes
}

// Appends the text of a combinable VIFE; false for codes without one.
bool AppendSuffix(unsigned code, TextBuffer& suffix) {
    const std::uint8_t at = kSuffixIndex[code & 0x7F];
    if (at == kNone) return false;
    const SuffixRow& row = kSuffixes[at];
    suffix << row.head;
    const int bits = static_cast<int>(code & row.mask);
    if (row.number == Number::TwoDigits) {
        const char digits[2] = {static_cast<char>('0' + bits / 10),
                                static_cast<char>('0' + bits % 10)};
        suffix << std::string_view(digits, 2);
    } else if (row.number == Number::Signed) {
        suffix << bits + row.offset;
    }
    suffix << row.tail;
    return true;
}

}  // namespace

VifDescription DescribeVif(TstrutturaDato& rec) {
    // The texts are chosen as views first and each becomes a string once, at the end.
    std::string_view quantity;
    std::string_view scale;
    std::string_view icon;
    std::string_view dimensionCell;
    std::string_view functionCell;
    std::string composed;  // a quantity put together from pieces
    bool isComposed = false;
    TextBuffer scaleText;

    rec.type_data = kNoClass;
    const unsigned code = static_cast<unsigned>(rec.vifvalue) & 0x7F;
    const Row* row = nullptr;
    switch (rec.casovif) {
        case 0: row = Lookup(kPrimary, kPrimaryIndex, code); break;
        case 1: row = Lookup(kExtensionFD, kFDIndex, code); break;
        case 2: row = Lookup(kExtensionFB, kFBIndex, code); break;
        case 100:
            quantity = "Manufacturer Specific";
            scale = "-";
            break;
        case 101:
            rec.type_data = kPlainTextClass;
            composed = "VIF is in ASCII: " + rec.VIFASCII;
            isComposed = true;
            scale = "-";
            break;
        case 102:
            dimensionCell = "Manufacturer Specific";
            functionCell = "-";
            break;
        default: break;
    }
    if (row != nullptr) {
        if (row->quantity.empty()) {
            composed = "Not specication ($";
            hex::AppendByte(composed, static_cast<std::uint8_t>(code));
            composed += ')';
            isComposed = true;
        } else {
            quantity = row->quantity;
        }
        scale = ScaleText(*row, code, rec.datafield, scaleText);
        rec.type_data = row->typeData;
        if (!row->icon.empty() && rec.icon.empty()) icon = row->icon;
    }
    // Only the first VIFE counts, and only behind a VIF that is no extension code.
    const std::uint8_t v = rec.VIF;
    if ((v & 0x80) != 0 && v != 0xFB && v != 0xFD && v != 0xFE && v != 0xFF) {
        TextBuffer suffix;
        if (AppendSuffix(static_cast<unsigned>(rec.prinvife) & 0x7F, suffix)) {
            if (!isComposed) composed = quantity;
            composed += suffix.view();
            isComposed = true;
        }
    }
    return VifDescription{isComposed ? std::move(composed) : std::string(quantity),
                          std::string(scale), std::string(icon), std::string(dimensionCell),
                          std::string(functionCell)};
}

}  // namespace ms
