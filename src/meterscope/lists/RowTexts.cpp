#include "lists/RowTexts.h"

#include "decode/Decode.h"
#include "lists/SlaveListOps.h"

namespace ms {
namespace {

QString hexAtLeastTwo(std::int32_t value) {
    return QString::number(static_cast<std::uint32_t>(value), 16).toUpper().rightJustified(2, '0');
}

}  // namespace

std::array<QString, kSlaveColumnCount> SlaveRowTexts(const TSlaveM_bus& s, SlaveRowStyle style) {
    std::array<QString, kSlaveColumnCount> t;
    t[kSlavePrimary] = QString::number(s.Primary_Addresss);
    t[kSlaveSecondary] = QString::fromStdString(s.Secondary_Addresss);
    const QString medium = QString::fromStdString(s.descmedium);
    if (style == SlaveRowStyle::Decoded) {
        t[kSlaveManufacturer] =
            QString::fromStdString(ManufacturerLetters(s.Manifacture)) + " ($" +
            QString::number(static_cast<std::uint32_t>(s.Manifacture), 16).toUpper().rightJustified(4, '0') +
            ")";
    } else {
        t[kSlaveManufacturer] = QString::number(s.Manifacture);
    }
    t[kSlaveMedium] = medium + " (" + QString::number(s.Medium) + ")";
    t[kSlaveVersion] = QString::number(s.Version);
    t[kSlaveStatus] = "$" + hexAtLeastTwo(s.Status & 0xFF);
    t[kSlaveBaud] = BaudCellText(s.BaudRate);
    t[kSlaveParity] = ParityCellText(s.parity);
    t[kSlaveDescription] = QString::fromStdString(s.description);
    return t;
}

QString FunctionFieldText(std::uint16_t code) {
    static const std::array<const char*, 4> texts = {"Istantaneous value", "Maximum value",
                                                     "Minimum value", "Value during error state"};
    return code < texts.size() ? QString::fromLatin1(texts[code]) : QString();
}

QString DataCellText(std::int32_t datoA, std::int32_t datoB) {
    QString text = "$" + hexAtLeastTwo(datoA);
    if (datoB != 0) text += " + $" + hexAtLeastTwo(datoB);
    return text;
}

QString ValueCellText(const RecordValue& value, const QLocale& locale) {
    if (value.kind != RecordValue::Kind::Number) return QString::fromStdString(value.text);
    // A zero that came out negative shows as 0.
    const double number = value.number == 0 ? 0.0 : value.number;
    QLocale l = locale;
    if (!value.grouped) l.setNumberOptions(l.numberOptions() | QLocale::OmitGroupSeparator);
    if (value.decimals < 0) return l.toString(number, 'g', 7);
    return l.toString(number, 'f', value.decimals);
}

}  // namespace ms
