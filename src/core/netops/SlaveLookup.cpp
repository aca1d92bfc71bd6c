#include "netops/SlaveLookup.h"

#include <charconv>

namespace ms {

int SlaveOfRow(const std::vector<TSlaveM_bus>& list, int rowIndex, int address) {
    if (rowIndex >= 0 && rowIndex < static_cast<int>(list.size()) &&
        list[static_cast<std::size_t>(rowIndex)].Primary_Addresss == address)
        return rowIndex;
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].Primary_Addresss == address) return static_cast<int>(i);
    return -1;
}

std::optional<int> PrimaryCellNumber(const std::string& cellText) {
    const auto first = cellText.find_first_not_of(' ');
    if (first == std::string::npos) return std::nullopt;
    const auto last = cellText.find_last_not_of(' ');
    int address = -1;
    const char* begin = cellText.data() + first;
    const char* end = cellText.data() + last + 1;
    const auto [ptr, ec] = std::from_chars(begin, end, address);
    if (ec != std::errc() || ptr != end) return std::nullopt;
    return address;
}

}  // namespace ms
