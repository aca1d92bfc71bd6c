#include "project/Readings.h"

#include <array>

#include "decode/Decode.h"
#include "decode/RecordNaming.h"
#include "decode/Value.h"
#include "project/AtomicFile.h"
#include "text/Csv.h"

namespace ms {

namespace {

constexpr std::array<std::string_view, 4> kFunctions = {
    "Instantaneous value", "Maximum value", "Minimum value", "Value during error state"};

}  // namespace

std::string RecordFunctionText(unsigned function) {
    return function < kFunctions.size() ? std::string(kFunctions[function]) : std::string();
}

std::vector<ReadingRow> Readings(const std::vector<TSlaveM_bus>& slaves) {
    std::vector<ReadingRow> rows;
    for (const TSlaveM_bus& s : slaves) {
        const std::string medium = s.descmedium.empty() ? MediumText(s.Medium) : s.descmedium;
        for (const TstrutturaDato& record : s.Variables) {
            TstrutturaDato r = record;
            const VifDescription d = DescribeVif(r);
            const RecordValue v = DecodeValue(r);
            ReadingRow row;
            row.primaryAddress = std::to_string(s.Primary_Addresss);
            row.identification = SpreadsheetInert(s.Secondary_Addresss);
            row.manufacturer = ManufacturerLetters(s.Manifacture);
            row.medium = SpreadsheetInert(medium);
            row.storage = std::to_string(r.storage_number);
            row.tariff = std::to_string(r.tarif);
            row.subunit = std::to_string(r.device);
            row.function = RecordFunctionText(r.function_fild);
            row.quantity = SpreadsheetInert(RecordName(r, d, RecordNaming::Quantity));
            row.valueIsNumber = v.kind == RecordValue::Kind::Number;
            row.value = row.valueIsNumber ? PlainValueText(v) : SpreadsheetInert(PlainValueText(v));
            row.unit = SpreadsheetInert(v.unit);
            row.readAt = r.datagiorno;
            if (!r.tempo.empty()) row.readAt += (row.readAt.empty() ? "" : " ") + r.tempo;
            rows.push_back(std::move(row));
        }
    }
    return rows;
}

std::string ReadingsCsv(const std::vector<ReadingRow>& rows) {
    std::string out;
    CsvLine csv(out);
    for (std::string_view name : kReadingColumns) csv.field(name);
    csv.end("\r\n");
    for (const ReadingRow& r : rows) {
        const std::string_view fields[] = {
            r.primaryAddress, r.identification, r.manufacturer, r.medium, r.storage, r.tariff,
            r.subunit,        r.function,       r.quantity,     r.value,  r.unit,    r.readAt,
        };
        for (std::string_view field : fields) csv.field(field);
        csv.end("\r\n");
    }
    return out;
}

std::string ExportReadings(const std::vector<TSlaveM_bus>& slaves,
                           const std::filesystem::path& file) {
    return WriteFileAtomically(file, ReadingsCsv(Readings(slaves)));
}

std::string WithCsvExtension(std::string name) {
    if (!std::filesystem::path(name).has_extension()) name += ".csv";
    return name;
}

}  // namespace ms
