#pragma once
// Plain operations on the slave lists behind the grids: cell texts of the codes, the
// number of a cell, the slave a new "Insert Slave" creates, compacting deleted slaves.
#include <QString>
#include <cstdint>
#include <vector>

#include "decode/Types.h"

namespace ms {

// Marks a slave deleted until PurgeDeletedSlaves compacts its list.
inline constexpr const char* kDeletedMark = "NAN";

// "300 bps" .. "38400 bps" for the eight baud-rate codes, empty for any other value.
QString BaudCellText(std::uint8_t code);
// "NONE", "ODD", "EVEN" for 0, 1, 2, empty for any other value.
QString ParityCellText(std::uint8_t code);
// The code of a baud-rate cell text; any other text gives 1 (300 baud).
std::uint8_t BaudCodeOfCell(const QString& text);
// "NONE" 0, "ODD" 1, "EVEN" 2; any other text 0.
std::uint8_t ParityCodeOfCell(const QString& text);
// The drop-down choices of the two columns, in the order the editors offer them.
const QStringList& BaudChoices();
const QStringList& ParityChoices();

// The number of a cell text: its digits only (a leading "-" kept); no digits or "NAN"
// give 0. Digit runs beyond an int saturate.
int CellNumber(const QString& text);
// The manufacturer code typed into a "Manifacture" cell. The grid shows the code as
// "BQT ($0A34)": a "$" followed by hex digits is read as that hex number, so a shown
// text written back unchanged keeps its code; any other text is read by CellNumber.
std::int32_t ManufacturerOfCell(const QString& text);

// The slave "Insert Slave" appends to `list`: the next free primary address above the
// highest one (0 for an empty list), identification "0", 300 baud, even parity.
TSlaveM_bus NewInsertedSlave(const std::vector<TSlaveM_bus>& list);

// Drops every slave marked deleted, keeping the order of the others.
void PurgeDeletedSlaves(std::vector<TSlaveM_bus>& list);

}  // namespace ms
