/*
 * Finds the list entry a grid row stands for and checks it again later. Find turns the cell text
 * into an address, SlaveOfRow turns row and address into an index, and the resulting SelectedEntry
 * keeps list, index and a copy of the entry. After a wait, current() compares the live entry with
 * that copy before anyone writes to it.
 */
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
    // The whole trimmed text must be consumed: "12a" and "1 2" both stop from_chars early and give
    // nothing.
    if (ec != std::errc() || ptr != end) return std::nullopt;
    return address;
}

std::optional<SelectedEntry> SelectedEntry::Find(AppState& state, const std::string& primaryCell) {
    if (state.SelectedSlaveRow <= 0) return std::nullopt;
    // The row was found in the list the grids show: that list is the one read and written
    // back, the index is never applied to the other list.
    std::vector<TSlaveM_bus>& list = state.activeList();
    const std::optional<int> address = PrimaryCellNumber(primaryCell);
    // Grid rows count from 1 here, so selected row 3 is index 2 and 0 means no selection.
    const int index = address ? SlaveOfRow(list, state.SelectedSlaveRow - 1, *address) : -1;
    if (index < 0) return std::nullopt;
    return SelectedEntry(list, static_cast<std::size_t>(index));
}

TSlaveM_bus* SelectedEntry::current() const {
    // The list may have shrunk since Find, so the index is checked before use.
    if (index_ >= list_->size()) return nullptr;
    TSlaveM_bus& entry = (*list_)[index_];
    const bool same = entry.Primary_Addresss == found_.Primary_Addresss &&
                      entry.Secondary_Addresss == found_.Secondary_Addresss;
    return same ? &entry : nullptr;
}

}  // namespace ms
