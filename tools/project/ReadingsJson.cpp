#include "ReadingsJson.h"

#include "json/JsonWriter.h"

namespace ms::cli {

std::string ReadingsJson(const std::vector<ReadingRow>& rows) {
    json::Writer w;
    w.beginArray();
    for (const ReadingRow& r : rows) {
        const std::string* texts[] = {&r.primaryAddress, &r.identification, &r.manufacturer,
                                      &r.medium,         &r.storage,        &r.tariff,
                                      &r.subunit,        &r.function,       &r.quantity,
                                      &r.value,          &r.unit,           &r.readAt};
        w.beginObject();
        for (std::size_t i = 0; i < std::size(texts); ++i) {
            w.key(kReadingColumns[i]);
            const bool number = texts[i] == &r.value && r.valueIsNumber;
            if (number) {
                w.numberText(*texts[i]);
            } else {
                w.value(*texts[i]);
            }
        }
        w.endObject();
    }
    w.endArray();
    return w.text();
}

}  // namespace ms::cli
