#pragma once
// Which slave of a list a grid row stands for. Several slaves may share a primary
// address (after a scan by secondary address many sit at 0): the row's own entry is
// the one meant, and the address alone decides only when the row no longer holds it.
#include <optional>
#include <string>
#include <vector>

#include "AppState.h"
#include "decode/Types.h"

namespace ms {

// The entry at `rowIndex` (0-based, as the grid row shows it) when it has `address`,
// else the first slave with `address`; -1 when no slave has it.
int SlaveOfRow(const std::vector<TSlaveM_bus>& list, int rowIndex, int address);

// The number in a "Primary Addresss" cell: digits with blanks around them, else nothing.
std::optional<int> PrimaryCellNumber(const std::string& cellText);

// The slave of the selected row, found before a bus operation and checked after it: the
// window stays live during the wait, so "Clear List", "Close Project" or a rebuilt list
// may have moved or removed it meanwhile.
class SelectedEntry {
  public:
    // The selected row's own entry (SelectedSlaveRow) of the list the grids show, by the
    // row's "Primary Addresss" cell; nothing when no row is selected or no slave has it.
    static std::optional<SelectedEntry> Find(AppState& state, const std::string& primaryCell);

    const TSlaveM_bus& found() const { return found_; }  // the entry as it was found
    std::vector<TSlaveM_bus>& list() const { return *list_; }
    std::size_t index() const { return index_; }
    // The entry when it is still in its place with the addresses it had when found (what
    // an operation rewrites from the meter's answer is not compared), else nullptr.
    TSlaveM_bus* current() const;

  private:
    SelectedEntry(std::vector<TSlaveM_bus>& list, std::size_t index)
        : list_(&list), index_(index), found_(list[index]) {}

    std::vector<TSlaveM_bus>* list_;
    std::size_t index_;
    TSlaveM_bus found_;
};

}  // namespace ms
