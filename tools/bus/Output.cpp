#include "Output.h"

#include <cstdio>

#include "JsonWriter.h"
#include "RecordJson.h"
#include "bus/Codes.h"
#include "decode/Decode.h"
#include "decode/RecordNaming.h"
#include "decode/Value.h"
#include "text/LocalTime.h"

namespace ms::cli {

std::string SlaveJson(const TSlaveM_bus& slave) {
    json::Writer w;
    w.beginObject().key("slave");
    WriteSlave(w, slave);
    if (!slave.securityText.empty()) {
        w.key("security").beginObject();
        w.field("text", slave.securityText).field("decrypted", slave.decrypted ? 1 : 0);
        w.endObject();
    }
    w.key("records").beginArray();
    RecordJsonOptions options;
    for (const TstrutturaDato& r : slave.Variables) {
        ++options.index;  // numbered as in the variable list
        WriteRecord(w, r, options);
    }
    w.endArray().endObject();
    return w.text();
}

bool RecordsWithheld(const TSlaveM_bus& slave) { return !slave.securityText.empty() && !slave.decrypted; }

std::string SlaveTable(const TSlaveM_bus& slave) {
    std::string out = "address " + std::to_string(slave.Primary_Addresss) + "  id " + slave.Secondary_Addresss +
                      "  " + slave.descManifacture + "  version " + std::to_string(slave.Version) + "  " +
                      slave.descmedium + "  " + BaudCodeText(slave.BaudRate) + " " + ParityCodeText(slave.parity) +
                      "  " + std::to_string(slave.Variables.size()) + " records\n";
    if (!slave.securityText.empty()) out += "  security: " + slave.securityText + "\n";
    for (std::size_t i = 0; i < slave.Variables.size(); ++i) {
        TstrutturaDato record = slave.Variables[i];
        const VifDescription vif = DescribeVif(record);
        const RecordValue value = DecodeValue(record);
        char index[32];
        std::snprintf(index, sizeof index, "  %3zu  ", i + 1);
        out += index + RecordName(record, vif, RecordNaming::Quantity);
        out += ": " + PlainValueText(value) + (value.unit.empty() ? "" : " " + value.unit);
        // What the DIF and its DIFEs say about the value, as the variable list's columns.
        out += "  (" + std::string(FunctionName(record.function_fild)) + ", storage " +
               std::to_string(record.storage_number) + ", tariff " + std::to_string(record.tarif) +
               ", subunit " + std::to_string(record.device) + ")\n";
    }
    return out;
}

std::string FrameJson(const std::string& time, const std::string& direction, const std::string& bytes) {
    json::Writer w;
    w.beginObject()
        .key("frame")
        .beginObject()
        .field("time", time)
        .field("direction", direction)
        .field("bytes", bytes)
        .endObject()
        .endObject();
    return w.text();
}

std::string NowIso8601() { return IsoLocalTime(WallClockMs()); }

}  // namespace ms::cli
