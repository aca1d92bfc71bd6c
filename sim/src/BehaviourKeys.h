#pragma once
// The bus-file keys of a meter's timing and misbehaviour (reaction time, gaps, noise,
// broken answers, waking, choosy selection) and of the master hardware.
#include <string>

#include "sim/BusModel.h"

namespace sim {

// Applies one key of a [slave] section. Sets known to false, and returns an empty text,
// for a key that is not one of these; otherwise an empty text or what is wrong.
std::string ApplyBehaviourField(MeterDefinition& meter, const std::string& key, const std::string& value,
                                bool& known);

// Applies one key of the [master] section: an empty text or what is wrong.
std::string ApplyMasterField(MasterBehaviour& master, const std::string& key, const std::string& value);

}  // namespace sim
