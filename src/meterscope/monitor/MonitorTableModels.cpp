#include "monitor/MonitorTableModels.h"

#include <QBrush>
#include <QDateTime>

#include "bus/Codes.h"
#include "netops/Monitor.h"

namespace ms {
namespace {

QString Local(std::int64_t wallMs) {
    if (wallMs < 0) return "-";
    return QDateTime::fromMSecsSinceEpoch(wallMs).toString("yyyy-MM-dd HH:mm:ss");
}

QString U(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

MonitorTableModel::MonitorTableModel(Monitor& monitor, QStringList headers, QObject* parent)
    : QAbstractTableModel(parent), monitor_(monitor), headers_(std::move(headers)) {}

int MonitorTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int MonitorTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(headers_.size());
}

QVariant MonitorTableModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid)) return {};
    const Cell& c = cell(index.row(), index.column());
    switch (role) {
        case Qt::DisplayRole: return c.text;
        case Qt::ToolTipRole: return c.toolTip.isEmpty() ? QVariant() : QVariant(c.toolTip);
        case Qt::BackgroundRole: return c.background.isValid() ? QVariant(QBrush(c.background)) : QVariant();
        case Qt::CheckStateRole: return c.check ? QVariant(static_cast<int>(*c.check)) : QVariant();
        default: return {};
    }
}

QVariant MonitorTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < headers_.size())
        return headers_[section];
    return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags MonitorTableModel::flags(const QModelIndex& index) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid)) return Qt::NoItemFlags;
    return cell(index.row(), index.column()).flags;
}

void MonitorTableModel::setRow(int row, Row cells) {
    Row& shown = rows_[static_cast<std::size_t>(row)];
    for (std::size_t c = 0; c < cells.size(); ++c) {
        if (shown[c] == cells[c]) continue;
        shown[c] = std::move(cells[c]);
        const QModelIndex at = index(row, static_cast<int>(c));
        emit dataChanged(at, at);
    }
}

void MonitorTableModel::insertEmptyRows(int at, int count) {
    if (count <= 0) return;
    beginInsertRows({}, at, at + count - 1);
    rows_.insert(rows_.begin() + at, static_cast<std::size_t>(count), Row(static_cast<std::size_t>(headers_.size())));
    endInsertRows();
}

void MonitorTableModel::removeRowsAt(int at, int count) {
    if (count <= 0) return;
    beginRemoveRows({}, at, at + count - 1);
    rows_.erase(rows_.begin() + at, rows_.begin() + at + count);
    endRemoveRows();
}

void MonitorTableModel::resize(int count) {
    const int now = rowCount();
    if (count > now) insertEmptyRows(now, count - now);
    if (count < now) removeRowsAt(count, now - count);
}

// --- meters -----------------------------------------------------------------------------

MonitorMetersModel::MonitorMetersModel(Monitor& monitor, QObject* parent)
    : MonitorTableModel(monitor,
                        {"Meter", "Manufacturer", "Read by", "Baud rate / parity", "Reads", "Failures",
                         "Last good read", "Answer time"},
                        parent) {}

void MonitorMetersModel::sync() {
    const auto& meters = monitor_.meters();
    resize(static_cast<int>(meters.size()));
    for (std::size_t i = 0; i < meters.size(); ++i) setRow(static_cast<int>(i), rowOf(i));
}

void MonitorMetersModel::meterRead(std::size_t meter) {
    if (static_cast<std::size_t>(rowCount()) != monitor_.meters().size() || meter >= monitor_.meters().size())
        return sync();
    setRow(static_cast<int>(meter), rowOf(meter));
}

MonitorTableModel::Row MonitorMetersModel::rowOf(std::size_t meter) const {
    const MonitorMeter& m = monitor_.meters()[meter];
    Row row(static_cast<std::size_t>(columnCount()));
    row[kMeter].text = U(m.number);
    row[kManufacturer].text = U(m.manufacturer);
    row[kReadBy].text =
        m.target.bySecondary ? "Identification number" : "Primary address " + QString::number(m.target.primary);
    row[kSetting].text = U(BaudCodeText(m.target.baud) + " / " + ParityCodeText(m.target.parity));
    row[kReads].text = QString::number(m.reads);
    row[kFailures].text = QString::number(m.failures);
    row[kLastGood].text = Local(m.lastGoodWallMs);
    row[kAnswer].text = m.lastAnswerMs < 0 ? "-" : QString::number(m.lastAnswerMs) + " ms";
    if (m.lastFailed) row[kFailures].toolTip = "Last read failed: " + U(m.lastFailure);
    const QColor background = m.lastFailed ? QColor(255, 220, 220) : QColor(Qt::white);
    for (Cell& c : row) c.background = background;
    return row;
}

// --- records ----------------------------------------------------------------------------

MonitorRecordsModel::MonitorRecordsModel(Monitor& monitor, QObject* parent)
    : MonitorTableModel(monitor,
                        {"Plot", "Meter", "Record", "Description", "Value", "Unit", "Storage", "Tariff", "Subunit",
                         "Function", "Last good read"},
                        parent) {}

void MonitorRecordsModel::layOut() {
    records_.clear();
    for (std::size_t m = 0; m < counts_.size(); ++m)
        for (std::size_t r = 0; r < counts_[m]; ++r) records_.emplace_back(m, r);
}

void MonitorRecordsModel::sync() {
    const auto& meters = monitor_.meters();
    std::vector<std::size_t> counts;
    for (const auto& meter : meters) counts.push_back(meter.records.size());
    if (counts != counts_) {
        counts_ = std::move(counts);
        layOut();
        resize(static_cast<int>(records_.size()));
    }
    for (std::size_t i = 0; i < records_.size(); ++i) setRow(static_cast<int>(i), rowOf(records_[i].first, records_[i].second));
}

void MonitorRecordsModel::meterRead(std::size_t meter) {
    const auto& meters = monitor_.meters();
    if (counts_.size() != meters.size() || meter >= meters.size()) return sync();
    int first = 0;
    for (std::size_t m = 0; m < meter; ++m) first += static_cast<int>(counts_[m]);
    const int was = static_cast<int>(counts_[meter]);
    const int now = static_cast<int>(meters[meter].records.size());
    if (now != was) {
        // The meter's rows grow or shrink at their end; the rows of the others stay as they are.
        counts_[meter] = static_cast<std::size_t>(now);
        layOut();
        if (now > was) insertEmptyRows(first + was, now - was);
        else removeRowsAt(first + now, was - now);
    }
    for (int r = 0; r < now; ++r) setRow(first + r, rowOf(meter, static_cast<std::size_t>(r)));
}

std::optional<std::pair<std::size_t, std::size_t>> MonitorRecordsModel::recordAt(int row) const {
    if (row < 0 || static_cast<std::size_t>(row) >= records_.size()) return std::nullopt;
    return records_[static_cast<std::size_t>(row)];
}

MonitorTableModel::Row MonitorRecordsModel::rowOf(std::size_t meter, std::size_t record) const {
    const MonitorMeter& m = monitor_.meters()[meter];
    const MonitorRecord& rec = m.records[record];
    Row row(static_cast<std::size_t>(columnCount()));
    row[kPlot].check = rec.plotted ? Qt::Checked : Qt::Unchecked;
    row[kPlot].flags = rec.number ? Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsSelectable
                                  : Qt::ItemIsSelectable;
    row[kMeter].text = U(m.number);
    row[kRecord].text = QString::number(rec.listNumber);
    row[kDescription].text = U(rec.description);
    row[kValue].text = U(rec.value);
    row[kUnit].text = U(rec.unit);
    row[kStorage].text = QString::number(rec.storage);
    row[kTariff].text = QString::number(rec.tariff);
    row[kSubunit].text = QString::number(rec.subunit);
    row[kFunction].text = U(rec.function);
    row[kLastGood].text = Local(rec.lastGoodWallMs);
    return row;
}

bool MonitorRecordsModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::CheckStateRole || index.column() != kPlot) return false;
    const auto at = recordAt(index.row());
    if (!at) return false;
    auto& meters = monitor_.meters();
    if (at->first >= meters.size() || at->second >= meters[at->first].records.size()) return false;
    MonitorRecord& rec = meters[at->first].records[at->second];
    const bool ticked = static_cast<Qt::CheckState>(value.toInt()) == Qt::Checked;
    if (rec.plotted != ticked) {
        rec.plotted = ticked;
        setRow(index.row(), rowOf(at->first, at->second));
        emit plottedChanged();
    }
    return true;
}

}  // namespace ms
