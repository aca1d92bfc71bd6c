#pragma once
// Cell texts of one slave-grid row and of the fixed parts of a variable-grid node.
#include <QLocale>
#include <QString>
#include <array>

#include "decode/Types.h"
#include "decode/Value.h"
#include "lists/GridColumns.h"

namespace ms {

enum class SlaveRowStyle {
    Decoded,   // "Manifacture" as "BQT ($0A34)", "Medium" as "Water (7)"
    Inserted,  // a slave typed in by hand: both codes in plain decimal
};

std::array<QString, kSlaveColumnCount> SlaveRowTexts(const TSlaveM_bus& slave, SlaveRowStyle style);

// "Istantaneous value", "Maximum value", "Minimum value", "Value during error state";
// empty for any other code.
QString FunctionFieldText(std::uint16_t code);

// "$" + dato_A in hex (at least two digits), then " + $" + dato_B when dato_B is not 0.
QString DataCellText(std::int32_t datoA, std::int32_t datoB);

// The "Value" cell: a number in the locale's notation with the places its scale gives
// ("12,345.6"), dates, texts and bytes as they are.
QString ValueCellText(const RecordValue& value, const QLocale& locale);

}  // namespace ms
