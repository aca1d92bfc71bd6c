#include "CurrentCombination.h"

namespace ms {

std::optional<Combination> FirstTicked(const ScanTable& table) {
    for (const ScanEntry& e : table)
        if (e.enabled == 1) return Combination{e.baud, e.parity};
    return std::nullopt;
}

}  // namespace ms
