#pragma once
// The user's edits of a record in the variable grid, written into the record of the
// active slave list (AppState::activeList). An edit leaves the project unsaved; one for a
// slave or record that is not in the list changes nothing and gives false.
#include <string>

#include "AppState.h"

namespace ms {

bool SetRecordDescription(AppState& state, int slave, int record, std::string description);
// `picturePath`: the chosen picture file, absolute.
bool SetRecordIcon(AppState& state, int slave, int record, std::string picturePath);

}  // namespace ms
