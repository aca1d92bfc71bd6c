#pragma once
// Which slave of a list a grid row stands for. Several slaves may share a primary
// address (after a scan by secondary address many sit at 0): the row's own entry is
// the one meant, and the address alone decides only when the row no longer holds it.
#include <optional>
#include <string>
#include <vector>

#include "decode/Types.h"

namespace ms {

// The entry at `rowIndex` (0-based, as the grid row shows it) when it has `address`,
// else the first slave with `address`; -1 when no slave has it.
int SlaveOfRow(const std::vector<TSlaveM_bus>& list, int rowIndex, int address);

// The number in a "Primary Addresss" cell: digits with blanks around them, else nothing.
std::optional<int> PrimaryCellNumber(const std::string& cellText);

}  // namespace ms
