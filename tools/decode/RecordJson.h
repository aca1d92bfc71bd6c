#pragma once
// The slave header and the data records as JSON fields named after the record fields.
#include "json/JsonWriter.h"
#include "decode/Types.h"

namespace ms::cli {

// The fields a slave's header gives, from "Primary_Addresss" to "descmedium", inside an
// object the caller opened.
void WriteSlaveHeaderFields(json::Writer& w, const TSlaveM_bus& slave);
// Those fields as an object of their own.
void WriteSlave(json::Writer& w, const TSlaveM_bus& slave);
struct RecordJsonOptions {
    bool stamp = false;       // also "datagiorno" and "tempo", the date and time of decoding
    bool defaultIcon = true;  // a record without an icon shows the one the list would pick
    // Above 0: also "index" (the record's number in the variable list, from 1) and
    // "function" (instantaneous, maximum, minimum or error, from function_fild).
    int index = 0;
};

// "instantaneous", "maximum", "minimum" or "error" for the DIF's function field.
const char* FunctionName(unsigned functionField);

// Runs DescribeVif on a copy of the record, as the variable list does, and writes every
// field but the date and time of decoding (unless options.stamp), plus "quantity_text",
// "scale_text", "value" (a number, or a string for dates, texts and undecoded bytes) and
// "unit".
void WriteRecord(json::Writer& w, const TstrutturaDato& record,
                 const RecordJsonOptions& options = {});

}  // namespace ms::cli
