#include "RecordJson.h"

#include <charconv>
#include <cmath>

#include "decode/Decode.h"
#include "decode/Value.h"

namespace ms::cli {

void WriteSlaveHeaderFields(json::Writer& w, const TSlaveM_bus& s) {
    w.field("Primary_Addresss", s.Primary_Addresss)
        .field("Secondary_Addresss", s.Secondary_Addresss)
        .field("Manifacture", s.Manifacture)
        .field("Version", s.Version)
        .field("Medium", s.Medium)
        .field("Status", s.Status)
        .field("descManifacture", s.descManifacture)
        .field("descmedium", s.descmedium);
}

void WriteSlave(json::Writer& w, const TSlaveM_bus& s) {
    w.beginObject();
    WriteSlaveHeaderFields(w, s);
    w.endObject();
}

namespace {

// The data-field code as the record holds it: a decoded record has 0 to 15, but a
// project file may carry any number. Written as read (shortest form that reads back
// the same); JSON has no infinity or NaN, so those are null.
void WriteDimension(json::Writer& w, long double dimension) {
    w.key("dimension");
    if (!std::isfinite(dimension)) {
        w.numberText("null");
        return;
    }
    char buf[64];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, dimension);
    if (ec != std::errc{}) {
        w.numberText("null");
        return;
    }
    w.numberText(std::string_view(buf, static_cast<std::size_t>(end - buf)));
}

}  // namespace

const char* FunctionName(unsigned functionField) {
    static constexpr const char* kNames[] = {"instantaneous", "maximum", "minimum", "error"};
    return kNames[functionField & 3];
}

void WriteRecord(json::Writer& w, const TstrutturaDato& record, const RecordJsonOptions& options) {
    TstrutturaDato r = record;
    const VifDescription d = DescribeVif(r);
    // A decoded record has no icon of its own yet: show the one the list would pick.
    const std::string& icon = r.icon.empty() && options.defaultIcon ? d.icon : r.icon;
    w.beginObject()
        .field("dato_A", r.dato_A)
        .field("dato_B", r.dato_B);
    WriteDimension(w, r.dimension);
    w.field("function_fild", r.function_fild)
        .field("storage_number", r.storage_number)
        .field("tarif", r.tarif)
        .field("device", r.device)
        .field("type_data", r.type_data)
        .field("scale", r.scale)
        .field("errflag", r.errflag)
        .field("errtext", r.errtext)
        .field("nbyte", r.nbyte)
        .field("descdim", r.descdim)
        .field("numdife", r.numdife)
        .field("numvife", r.numvife)
        .field("vifvalue", r.vifvalue)
        .field("prinvife", r.prinvife)
        .field("casovif", r.casovif)
        .field("numdato", r.numdato)
        .field("VIF", r.VIF)
        .field("VIFE", r.VIFE)
        .field("DIF", r.DIF)
        .field("DIFE", r.DIFE)
        .field("totdati", r.totdati)
        .field("VIFASCII", r.VIFASCII)
        .field("Description", r.Description)
        .field("icon", icon)
        .field("datafield", r.datafield)
        .field("quantity_text", d.quantity)
        .field("scale_text", d.scale);
    // The engineering value: a number, or a string for dates, texts and undecoded bytes.
    const RecordValue v = DecodeValue(r);
    w.key("value");
    if (v.kind == RecordValue::Kind::Number) {
        w.numberText(PlainValueText(v));
    } else {
        w.value(PlainValueText(v));
    }
    w.field("unit", v.unit);
    if (options.stamp) w.field("datagiorno", r.datagiorno).field("tempo", r.tempo);
    if (options.index > 0) w.field("index", options.index).field("function", FunctionName(r.function_fild));
    w.endObject();
}

}  // namespace ms::cli
