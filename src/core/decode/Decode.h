#pragma once
// Decoding of RSP_UD telegrams: the fixed header, the data records and the VIF meaning.
#include <cstdint>
#include <string>

#include "bus/Link.h"
#include "decode/Types.h"

namespace ms {

// The current local date and time in the C library's locale formats (%x, %X).
DecodeStamp CurrentDecodeStamp();
// The same, formatted at most once a second and kept in the walk state.
const DecodeStamp& CurrentDecodeStamp(RecordDecoderState& state);

enum class WalkMode {
    Read,     // appends after a telegram that ended with DIF 1Fh
    Sniffer,  // always starts from an empty list
};

// Walks the data records of a complete long frame (first 68h .. stop byte) into
// state.DecodedRecords and sets state.MoreRecordsFollow.
void DecodeRecords(const std::uint8_t* frame, std::size_t length, RecordDecoderState& state,
                   WalkMode mode);
// The same walk with a given date and time of decoding (one stamp serves every record).
void DecodeRecords(const std::uint8_t* frame, std::size_t length, RecordDecoderState& state,
                   WalkMode mode, const DecodeStamp& stamp);

// Fills the slave from the header of a complete long frame; `description` is left as it
// is. With withRecords the records are walked too and copied into slave.Variables.
void DecodeSlaveHeader(const std::uint8_t* frame, std::size_t length, TSlaveM_bus& slave,
                       std::uint8_t baudCode, std::uint8_t parityCode, bool withRecords,
                       RecordDecoderState& state, WalkMode mode = WalkMode::Read);
void DecodeSlaveHeader(const std::uint8_t* frame, std::size_t length, TSlaveM_bus& slave,
                       std::uint8_t baudCode, std::uint8_t parityCode, bool withRecords,
                       RecordDecoderState& state, WalkMode mode, const DecodeStamp& stamp);

std::string ManufacturerLetters(std::int32_t code);  // always three characters
std::string MediumText(std::int32_t code);

struct VifDescription {
    std::string quantity;  // "Type of data" cell, VIFE suffix included
    std::string scale;     // "Scale" cell
    std::string icon;      // default icon file name ("energy.bmp"), or empty
    // Manufacturer-specific data records (casovif 102) put their texts into the row's
    // "Dimension" and "Function field" cells instead; empty for every other record.
    std::string dimensionCell;
    std::string functionCell;
};

// Classifies one record's VIF: returns the two cell texts and the default icon name and
// writes rec.type_data.
VifDescription DescribeVif(TstrutturaDato& rec);

}  // namespace ms
