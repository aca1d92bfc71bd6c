#include "project/RecordEdits.h"

namespace ms {
namespace {

bool SetText(AppState& state, int slave, int record, std::string TstrutturaDato::*field,
             std::string text) {
    auto& list = state.activeList();
    if (slave < 0 || slave >= static_cast<int>(list.size())) return false;
    auto& records = list[static_cast<std::size_t>(slave)].Variables;
    if (record < 0 || record >= static_cast<int>(records.size())) return false;
    records[static_cast<std::size_t>(record)].*field = std::move(text);
    state.projectSaved = false;
    return true;
}

}  // namespace

bool SetRecordDescription(AppState& state, int slave, int record, std::string description) {
    return SetText(state, slave, record, &TstrutturaDato::Description, std::move(description));
}

bool SetRecordIcon(AppState& state, int slave, int record, std::string picturePath) {
    return SetText(state, slave, record, &TstrutturaDato::icon, std::move(picturePath));
}

}  // namespace ms
