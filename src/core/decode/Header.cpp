// The fixed header of an RSP_UD telegram: slave identification, manufacturer letters and
// medium texts.
#include <array>
#include <cstdint>
#include <string_view>

#include "decode/Decode.h"
#include "decode/HexText.h"

namespace ms {

namespace {

// Header offsets, counted from the first 68h of the frame.
constexpr std::size_t kAddress = 5;
constexpr std::size_t kIdent = 7;
constexpr std::size_t kManufacturer = 11;
constexpr std::size_t kVersion = 13;
constexpr std::size_t kMedium = 14;
constexpr std::size_t kStatus = 16;

// Smallest n >= 1 with n * step >= v, or 0 for v <= 0.
std::int64_t CeilSteps(std::int64_t v, std::int64_t step) {
    return v <= 0 ? 0 : (v + step - 1) / step;
}

char Letter(std::int64_t value) {
    return value >= 1 && value <= 26 ? static_cast<char>(value + 64) : '?';
}

constexpr std::array<std::string_view, 26> kMediumTexts = {
    "Other",          "Oil",
    "Electricity",    "Gas",
    "Heat (outlet)",  "Steam",
    "Hot Water",      "Water",
    "Heat Cost Allocator.",
    "Compressed Air", "Cooling load meter (outlet)",
    "Cooling load meter (inlet)",
    "Heat (inlet) ",  "Heat/Cooling load meter",
    "Bus/System",     "Unknown Medium",
    "Other",          "Other",
    "Other",          "Other",
    "Other",          "Other",
    "Cold Water",     "Dual Water",
    "Pressure",       "A/D Converter",
};

// The header texts are written into the slave's strings, which keep their buffers from
// one decode to the next.
void PutManufacturerLetters(std::int32_t code, char (&letters)[3]) {
    // Worked with ceilings rather than bit fields, so that codes whose fields hold 0 or
    // values above 26 still come out as three characters ("?" for the odd ones).
    const std::int64_t c = code;
    const std::int64_t x = CeilSteps(c, 1024) - 1;
    const std::int64_t r = c - x * 1024;
    const std::int64_t y = CeilSteps(r, 32) - 1;
    const std::int64_t z = r - y * 32;
    letters[0] = Letter(x);
    letters[1] = Letter(y);
    letters[2] = Letter(z);
}

std::string_view MediumView(std::int32_t code) {
    if (code < 0 || code >= static_cast<std::int32_t>(kMediumTexts.size())) return "Other";
    return kMediumTexts[static_cast<std::size_t>(code)];
}

}  // namespace

std::string ManufacturerLetters(std::int32_t code) {
    char letters[3];
    PutManufacturerLetters(code, letters);
    return std::string(letters, sizeof letters);
}

std::string MediumText(std::int32_t code) { return std::string(MediumView(code)); }

void DecodeSlaveHeader(const std::uint8_t* frame, std::size_t length, TSlaveM_bus& slave,
                       std::uint8_t baudCode, std::uint8_t parityCode, bool withRecords,
                       RecordDecoderState& state, WalkMode mode) {
    const DecodeStamp stamp = CurrentDecodeStamp(state);
    DecodeSlaveHeader(frame, length, slave, baudCode, parityCode, withRecords, state, mode, stamp);
}

void DecodeSlaveHeader(const std::uint8_t* frame, std::size_t length, TSlaveM_bus& slave,
                       std::uint8_t baudCode, std::uint8_t parityCode, bool withRecords,
                       RecordDecoderState& state, WalkMode mode, const DecodeStamp& stamp) {
    // Callers pass accepted RSP_UD frames only; a shorter buffer still must not be read
    // past its end, so a missing header byte counts as 0.
    const auto at = [&](std::size_t i) -> std::uint32_t {
        return frame != nullptr && i < length ? frame[i] : 0u;
    };
    slave.Primary_Addresss = static_cast<std::uint16_t>(at(kAddress));
    const std::uint32_t ident = at(kIdent) | at(kIdent + 1) << 8 | at(kIdent + 2) << 16 |
                                at(kIdent + 3) << 24;
    char digits[8];
    const char* first = hex::PutValue(ident, digits);
    slave.Secondary_Addresss.assign(first, digits + sizeof digits - first);
    slave.Manifacture = static_cast<std::int32_t>(at(kManufacturer) | at(kManufacturer + 1) << 8);
    slave.Version = static_cast<std::int32_t>(at(kVersion));
    slave.Medium = static_cast<std::int32_t>(at(kMedium));
    slave.Status = static_cast<std::int32_t>(at(kStatus));
    slave.BaudRate = baudCode;
    slave.parity = parityCode;
    char letters[3];
    PutManufacturerLetters(slave.Manifacture, letters);
    slave.descManifacture.assign(letters, sizeof letters);
    const std::string_view medium = MediumView(slave.Medium);
    slave.descmedium.assign(medium.data(), medium.size());
    if (withRecords) {
        DecodeRecords(frame, length, state, mode, stamp);
        slave.Variables = state.DecodedRecords;
    }
}

}  // namespace ms
