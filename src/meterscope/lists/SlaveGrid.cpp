#include "lists/SlaveGrid.h"

#include <QHeaderView>
#include <QMenu>
#include <QMouseEvent>
#include <QSignalBlocker>
#include <QTableWidget>
#include <algorithm>

#include "lists/GridDelegates.h"
#include "lists/RowTexts.h"
#include "lists/SlaveListOps.h"
#include "netops/SlaveLookup.h"

namespace ms {

SlaveGrid::SlaveGrid(AppState& state, QMenu* popup, QObject* parent)
    : QObject(parent), state_(state) {
    grid_ = new QTableWidget(1, kSlaveColumnCount);
    grid_->setObjectName("slavegrid");
    grid_->setItemDelegate(new SlaveGridDelegate(grid_));
    grid_->verticalHeader()->hide();
    grid_->verticalHeader()->setDefaultSectionSize(kRowHeight);
    grid_->setFixedHeight(120);
    grid_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                           QAbstractItemView::AnyKeyPressed);
    for (int c = 0; c < kSlaveColumnCount; ++c) {
        grid_->setHorizontalHeaderItem(c, new QTableWidgetItem(kSlaveColumns[c].header));
        grid_->setColumnWidth(c, kSlaveColumns[c].width);
    }
    clear(1);
    if (popup) {
        grid_->setContextMenuPolicy(Qt::CustomContextMenu);
        grid_->viewport()->installEventFilter(this);
        connect(grid_, &QWidget::customContextMenuRequested, this, [this, popup](const QPoint& at) {
            // The pop-up's entries act on the row that was under the pointer.
            const int row = popupRow_ >= 0 ? popupRow_ : grid_->rowAt(at.y());
            popupRow_ = -1;
            if (row >= 0) selectRowInPlace(row, grid_->columnAt(at.x()));
            popup->popup(grid_->viewport()->mapToGlobal(at));
        });
    }
    connect(grid_, &QTableWidget::currentCellChanged, this, [this](int row) { cellSelected(row); });
    connect(grid_, &QTableWidget::itemChanged, this, &SlaveGrid::cellEdited);
}

void SlaveGrid::clear(int rows) {
    const bool was = std::exchange(rebuilding_, true);
    grid_->clearContents();
    grid_->setRowCount(rows);
    for (int r = 0; r < rows; ++r) writeRow(r, {});
    rebuilding_ = was;
}

void SlaveGrid::writeRow(int gridRow, const std::array<QString, kSlaveColumnCount>& texts) {
    for (int c = 0; c < kSlaveColumnCount; ++c) {
        auto* item = new QTableWidgetItem(texts[c]);
        if (c == kSlaveVersion || c == kSlaveMedium || c == kSlaveStatus)
            item->setFlags(item->flags() & ~Qt::ItemIsEditable);
        grid_->setItem(gridRow, c, item);
    }
}

void SlaveGrid::show(const std::vector<TSlaveM_bus>& list, int last) {
    rebuilding_ = true;
    clear(std::max(last + 1, 1));
    grid_->setUpdatesEnabled(false);
    for (int j = 0; j <= last; ++j) {
        writeRow(j, SlaveRowTexts(list[j], SlaveRowStyle::Decoded));
        // How the meter's last telegram was secured, when it was not plain.
        const QString security = QString::fromStdString(list[j].securityText);
        if (!security.isEmpty())
            for (int c = 0; c < kSlaveColumnCount; ++c)
                if (QTableWidgetItem* item = grid_->item(j, c)) item->setToolTip(security);
    }
    grid_->setUpdatesEnabled(true);
    rebuilding_ = false;
}

void SlaveGrid::blank() { clear(1); }

void SlaveGrid::showInserted(int gridRow, const TSlaveM_bus& slave) {
    rebuilding_ = true;
    grid_->setRowCount(gridRow + 1);
    writeRow(gridRow, SlaveRowTexts(slave, SlaveRowStyle::Inserted));
    rebuilding_ = false;

    grid_->setCurrentCell(gridRow, 0);
    grid_->selectRow(gridRow);
    grid_->scrollToItem(grid_->item(gridRow, 0));
    state_.SelectedSlaveRow = gridRow + 1;
}

void SlaveGrid::showRow(int gridRow) {
    if (gridRow < 0 || gridRow >= grid_->rowCount()) return;
    grid_->selectRow(gridRow);
    grid_->scrollToItem(grid_->item(gridRow, 0));
}

int SlaveGrid::slaveOfRow(int row) const {
    if (row < 1 || row > grid_->rowCount()) return -1;
    const QTableWidgetItem* cell = grid_->item(row - 1, kSlavePrimary);
    return SlaveOfRow(state_.activeList(), row - 1, CellNumber(cell ? cell->text() : QString()));
}

bool SlaveGrid::eventFilter(QObject* watched, QEvent* event) {
    // A right press selects the row under the pointer and keeps the list where it is: the
    // view itself would scroll a partly visible row into view a moment later, under the
    // open pop-up, so that the pointer no longer shows the row its entries act on.
    if (grid_ && watched == grid_->viewport() && event->type() == QEvent::MouseButtonPress) {
        const auto* press = static_cast<QMouseEvent*>(event);
        if (press->button() == Qt::RightButton) {
            const QPoint at = press->position().toPoint();
            popupRow_ = grid_->rowAt(at.y());
            if (popupRow_ >= 0) selectRowInPlace(popupRow_, grid_->columnAt(at.x()));
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

void SlaveGrid::selectRowInPlace(int row, int column) {
    const bool autoScroll = grid_->hasAutoScroll();
    grid_->setAutoScroll(false);
    grid_->setCurrentCell(row, std::max(column, 0), QItemSelectionModel::ClearAndSelect);
    grid_->setAutoScroll(autoScroll);
}

void SlaveGrid::cellSelected(int row) {
    if (rebuilding_) return;
    state_.SelectedSlaveRow = row >= 0 && anySlave() ? row + 1 : -1;
}

void SlaveGrid::cellEdited(QTableWidgetItem* item) {
    if (rebuilding_ || !anySlave()) return;
    auto& list = state_.activeList();
    const int row = item->row() + 1;
    const int column = item->column();
    const int slave = column == kSlaveDescription ? slaveOfRow(row) : row - 1;
    if (slave < 0 || slave >= static_cast<int>(list.size())) return;
    TSlaveM_bus& s = list[slave];

    QString text = item->text();
    switch (column) {
        case kSlavePrimary:
            text.truncate(3);
            s.Primary_Addresss = static_cast<std::uint16_t>(std::clamp(CellNumber(text), 0, 999));
            break;
        case kSlaveSecondary:
            text = text.left(8).rightJustified(8, '0');
            // The number the meter still has, for the commands that send the new one.
            if (!item->data(kIdBeforeEditRole).isValid() && s.Secondary_Addresss != text.toStdString()) {
                const bool was = std::exchange(rebuilding_, true);
                item->setData(kIdBeforeEditRole, QString::fromStdString(s.Secondary_Addresss));
                rebuilding_ = was;
            }
            s.Secondary_Addresss = text.toStdString();
            break;
        case kSlaveManufacturer: s.Manifacture = ManufacturerOfCell(text); break;
        case kSlaveBaud: s.BaudRate = BaudCodeOfCell(text); break;
        case kSlaveParity: s.parity = ParityCodeOfCell(text); break;
        case kSlaveDescription: s.description = text.toStdString(); break;
        default: return;
    }
    if (text != item->text()) {
        rebuilding_ = true;
        item->setText(text);
        rebuilding_ = false;
    }
    state_.projectSaved = false;
}

std::optional<SlaveGrid::SelectedRow> SlaveGrid::selectedRow() const {
    const int gridRow = state_.SelectedSlaveRow - 1;
    if (gridRow < 0 || gridRow >= grid_->rowCount()) return std::nullopt;
    const QTableWidgetItem* primary = grid_->item(gridRow, kSlavePrimary);
    const QTableWidgetItem* secondary = grid_->item(gridRow, kSlaveSecondary);
    return SelectedRow{gridRow, primary ? primary->text().toStdString() : std::string(),
                       secondary ? secondary->data(kIdBeforeEditRole).toString().toStdString()
                                 : std::string()};
}

void SlaveGrid::forgetIdBeforeEdit(int gridRow) {
    if (QTableWidgetItem* item = grid_->item(gridRow, kSlaveSecondary)) {
        const QSignalBlocker quiet(grid_);
        item->setData(kIdBeforeEditRole, QVariant());
    }
}

void SlaveGrid::showCellText(int gridRow, int column, const std::string& text) {
    if (gridRow < 0 || gridRow >= grid_->rowCount()) return;
    const QSignalBlocker quiet(grid_);
    QTableWidgetItem* item = grid_->item(gridRow, column);
    if (!item) grid_->setItem(gridRow, column, item = new QTableWidgetItem);
    item->setText(QString::fromStdString(text));
}

}  // namespace ms
