#pragma once
// How a data record is named where a person reads it, and the picture it gets by default.
// The variable list, the monitor, the readings export and meterscope-bus all name records
// here; they differ only in the RecordNaming each one asks for.
#include <string>
#include <string_view>

#include "decode/Decode.h"
#include "decode/Types.h"

namespace ms {

enum class RecordNaming {
    // What the record measures: the "Type of data" text, VIFE suffix included;
    // "Manufacturer Specific" for manufacturer-specific data (readings export,
    // meterscope-bus).
    Quantity,
    // The record's description, else what it measures (monitor).
    Described,
    // The variable list's description: the record's own, else "Energy Wh U0S0T0" (the
    // "Type of data" cell, then subunit, storage number and tariff). Markers keep theirs,
    // empty or not, and manufacturer-specific data has no "Type of data" to start with.
    Listed,
};

// `vif` is DescribeVif of the record.
std::string RecordName(const TstrutturaDato& rec, const VifDescription& vif, RecordNaming naming);
// The same, describing a copy of the record only when the naming needs it.
std::string RecordName(const TstrutturaDato& rec, RecordNaming naming);

// Gives a record without a description its variable-list name (RecordNaming::Listed) and
// returns the description it has now.
const std::string& FillInDescription(TstrutturaDato& rec, const VifDescription& vif);

// Manufacturer-specific data markers (DIF 0Fh, 1Fh) and idle fillers (2Fh): they carry no
// value and get no generated name.
bool IsMarkerRecord(const TstrutturaDato& rec);

// The picture a record without an icon gets: `imageFolder` + "/" + the picture DescribeVif
// names for its quantity ("energy.bmp"); empty when the record has an icon already or its
// quantity has no picture.
std::string DefaultIconPath(const VifDescription& vif, std::string_view imageFolder);

}  // namespace ms
