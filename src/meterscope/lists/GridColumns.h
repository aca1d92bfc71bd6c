#pragma once
// Columns of the slave grid and the variable grid: header texts (trailing blanks are
// part of them) and widths in pixels.
#include <array>

namespace ms {

struct GridColumn {
    const char* header;
    int width;
};

enum SlaveColumn {
    kSlavePrimary,
    kSlaveSecondary,
    kSlaveManufacturer,
    kSlaveVersion,
    kSlaveMedium,
    kSlaveStatus,
    kSlaveBaud,
    kSlaveParity,
    kSlaveDescription,
    kSlaveColumnCount
};

inline constexpr std::array<GridColumn, kSlaveColumnCount> kSlaveColumns = {{
    {"Primary Addresss", 109},
    {"Secondary Addresss", 123},
    {"Manifacture", 142},
    {"Version", 64},
    {"Medium", 111},
    {"Status", 104},
    {"Baudrate", 80},
    {"Parity", 104},
    {"Description", 229},
}};

enum VariableColumn {
    kVarNumber,
    kVarDate,
    kVarTime,
    kVarAddress,
    kVarId,
    kVarManufacturer,
    kVarDimension,
    kVarFunction,
    kVarStorage,
    kVarTariff,
    kVarUnit,
    kVarType,
    kVarScale,
    kVarData,
    kVarDescription,
    kVarIcon,
    kVarValue,      // engineering value, in the user's locale
    kVarValueUnit,  // its unit
    kVarColumnCount
};

inline constexpr std::array<GridColumn, kVarColumnCount> kVariableColumns = {{
    {"***", 41},
    {"Date", 64},
    {"Time", 64},
    {"Addr.", 64},
    {"ID #", 79},
    {"Man", 41},
    {"Dimension", 160},
    {"Function field", 140},
    {"Storage #", 64},
    {"Tariff", 64},
    {"Unit", 64},
    {"Type of data", 160},
    {"Scale", 72},
    {"Data", 66},
    {"Description ", 118},
    {"Icon ", 64},
    {"Value", 110},
    {"Value unit", 64},
}};

// The caption row and the byte row of a record use these five columns.
inline constexpr int kByteRowFirstColumn = kVarTime;
inline constexpr std::array<const char*, 5> kByteRowCaptions = {"DIF", "DIFE", "VIF", "VIFE",
                                                                 "DATA "};

inline constexpr int kRowHeight = 21;

}  // namespace ms
