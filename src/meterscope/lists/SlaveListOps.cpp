#include "lists/SlaveListOps.h"

#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <array>

#include "bus/Codes.h"

namespace ms {
namespace {

struct BaudRow {
    std::uint8_t code;
    const char* text;
};
constexpr std::array<BaudRow, 8> kBaudRows = {{{1, "300 bps"},
                                              {2, "600 bps"},
                                              {3, "1200 bps"},
                                              {4, "2400 bps"},
                                              {5, "4800 bps"},
                                              {6, "9600 bps"},
                                              {8, "19200 bps"},
                                              {9, "38400 bps"}}};
constexpr std::array<const char*, 3> kParityTexts = {"NONE", "ODD", "EVEN"};

}  // namespace

QString BaudCellText(std::uint8_t code) {
    for (const auto& row : kBaudRows)
        if (row.code == code) return QString::fromLatin1(row.text);
    return {};
}

QString ParityCellText(std::uint8_t code) {
    return code < kParityTexts.size() ? QString::fromLatin1(kParityTexts[code]) : QString();
}

std::uint8_t BaudCodeOfCell(const QString& text) {
    for (const auto& row : kBaudRows)
        if (text == QLatin1String(row.text)) return row.code;
    return 1;
}

std::uint8_t ParityCodeOfCell(const QString& text) {
    for (std::size_t i = 0; i < kParityTexts.size(); ++i)
        if (text == QLatin1String(kParityTexts[i])) return static_cast<std::uint8_t>(i);
    return 0;
}

const QStringList& BaudChoices() {
    static const QStringList choices = [] {
        QStringList l;
        for (const auto& row : kBaudRows) l << QString::fromLatin1(row.text);
        return l;
    }();
    return choices;
}

const QStringList& ParityChoices() {
    static const QStringList choices = {"NONE", "EVEN", "ODD"};
    return choices;
}

int CellNumber(const QString& text) { return ParseLenientInt(text.toStdString()); }

std::int32_t ManufacturerOfCell(const QString& text) {
    static const QRegularExpression hex(QStringLiteral("\\$([0-9A-Fa-f]{1,4})"));
    const auto m = hex.match(text);
    if (m.hasMatch()) return m.captured(1).toInt(nullptr, 16);
    return CellNumber(text);
}

TSlaveM_bus NewInsertedSlave(const std::vector<TSlaveM_bus>& list) {
    TSlaveM_bus s;
    int highest = -1;
    for (const auto& other : list) highest = std::max<int>(highest, other.Primary_Addresss);
    s.Primary_Addresss = static_cast<std::uint16_t>(highest + 1);
    // Filled in place: GCC 12 takes operator=(const char*) on a fresh string for an
    // overlapping copy (a false -Wrestrict; a literal never overlaps a new object).
    s.Secondary_Addresss.assign(1, '0');
    s.BaudRate = 1;
    s.parity = 2;
    return s;
}

void PurgeDeletedSlaves(std::vector<TSlaveM_bus>& list) {
    std::erase_if(list, [](const TSlaveM_bus& s) { return s.Secondary_Addresss == kDeletedMark; });
}

}  // namespace ms
