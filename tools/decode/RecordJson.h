#pragma once
// The slave header and the data records as JSON fields named after the record fields.
#include "JsonWriter.h"
#include "decode/Types.h"

namespace ms::cli {

void WriteSlave(json::Writer& w, const TSlaveM_bus& slave);
// Runs DescribeVif on a copy of the record, as the variable list does, and writes every
// field but the date and time of decoding, plus "quantity_text", "scale_text", "value" (a
// number, or a string for dates, texts and undecoded bytes) and "unit".
void WriteRecord(json::Writer& w, const TstrutturaDato& record);

}  // namespace ms::cli
