#include "lists/SlaveListOps.h"

#include <QRegularExpression>
#include <QStringList>
#include <algorithm>

#include "bus/Codes.h"

namespace ms {

QString BaudCellText(std::uint8_t code) {
    const BaudRow* row = BaudRowOf(code);
    return row ? QString::fromLatin1(row->text) : QString();
}

QString ParityCellText(std::uint8_t code) {
    const ParityRow* row = ParityRowOf(code);
    return row ? QString::fromLatin1(row->text) : QString();
}

std::uint8_t BaudCodeOfCell(const QString& text) {
    const BaudRow* row = FindRow(kBaudRows, &BaudRow::text, text.toStdString());
    return row ? row->code : 1;
}

std::uint8_t ParityCodeOfCell(const QString& text) {
    const ParityRow* row = FindRow(kParityRows, &ParityRow::text, text.toStdString());
    return row ? row->code : 0;
}

const QStringList& BaudChoices() {
    static const QStringList choices = [] {
        QStringList l;
        for (const BaudRow& row : kBaudRows) l << QString::fromLatin1(row.text);
        return l;
    }();
    return choices;
}

const QStringList& ParityChoices() {
    // The editor offers NONE, EVEN, ODD: not the order of the codes.
    static const QStringList choices = {QString::fromLatin1(kParityRows[0].text),
                                        QString::fromLatin1(kParityRows[2].text),
                                        QString::fromLatin1(kParityRows[1].text)};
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
