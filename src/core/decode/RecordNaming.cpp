#include "decode/RecordNaming.h"

namespace ms {
namespace {

constexpr std::uint8_t kManufacturerData = 102;  // casovif of DIF 0Fh and 1Fh

}  // namespace

std::string RecordName(const TstrutturaDato& rec, const VifDescription& vif, RecordNaming naming) {
    const bool manufacturerData = rec.casovif == kManufacturerData;
    switch (naming) {
        case RecordNaming::Quantity:
            return manufacturerData ? std::string("Manufacturer Specific") : vif.quantity;
        case RecordNaming::Described:
            return rec.Description.empty() ? RecordName(rec, vif, RecordNaming::Quantity)
                                           : rec.Description;
        case RecordNaming::Listed:
            if (!rec.Description.empty() || IsMarkerRecord(rec)) return rec.Description;
            return (manufacturerData ? std::string() : vif.quantity) + " U" +
                   std::to_string(rec.device) + "S" + std::to_string(rec.storage_number) + "T" +
                   std::to_string(rec.tarif);
    }
    return {};
}

std::string RecordName(const TstrutturaDato& rec, RecordNaming naming) {
    // A description of its own names the record without describing it.
    const bool own =
        !rec.Description.empty() || (naming == RecordNaming::Listed && IsMarkerRecord(rec));
    if (naming != RecordNaming::Quantity && own) return rec.Description;
    TstrutturaDato copy = rec;
    return RecordName(rec, DescribeVif(copy), naming);
}

const std::string& FillInDescription(TstrutturaDato& rec, const VifDescription& vif) {
    if (rec.Description.empty() && !IsMarkerRecord(rec))
        rec.Description = RecordName(rec, vif, RecordNaming::Listed);
    return rec.Description;
}

bool IsMarkerRecord(const TstrutturaDato& rec) {
    return rec.DIF == "$0F" || rec.DIF == "$1F" || rec.DIF == "$2F";
}

std::string DefaultIconPath(const VifDescription& vif, std::string_view imageFolder) {
    if (vif.icon.empty()) return {};
    return std::string(imageFolder) + "/" + vif.icon;
}

}  // namespace ms
