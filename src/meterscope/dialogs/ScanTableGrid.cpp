#include "dialogs/ScanTableGrid.h"

#include <QHeaderView>

namespace ms {
namespace {

constexpr int kRowHeight = 18;
constexpr int kColumnWidths[4] = {76, 118, 112, 104};

// The cell of scan table entry i (0-based): entries run through the baud rates, parity
// by parity.
int columnOf(std::size_t i) { return static_cast<int>(i / 8) + 1; }
int rowOf(std::size_t i) { return static_cast<int>(i % 8) + 1; }

}  // namespace

ScanTableGrid::ScanTableGrid(QWidget* parent) : QTableWidget(8, 4, parent) {
    setObjectName("orderlist");
    setHorizontalHeaderLabels({"Baudrate", "Parity None", "Paruty Odd", "Parity Even"});
    verticalHeader()->hide();
    verticalHeader()->setMinimumSectionSize(kRowHeight);
    verticalHeader()->setDefaultSectionSize(kRowHeight);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    int width = 0;
    for (int c = 0; c < 4; ++c) {
        setColumnWidth(c, kColumnWidths[c]);
        width += kColumnWidths[c];
    }
    for (int r = 0; r < 8; ++r) {
        auto* baud = new QTableWidgetItem(QString::fromStdString(BaudCodeText(kBaudCodes[r])));
        baud->setFlags(Qt::ItemIsEnabled);
        setItem(r, 0, baud);
        for (int c = 1; c <= 3; ++c) {
            auto* cell = new QTableWidgetItem;
            cell->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
            cell->setCheckState(Qt::Unchecked);
            setItem(r, c, cell);
        }
    }
    setFixedSize(width + 2 * frameWidth(), horizontalHeader()->sizeHint().height() + 8 * kRowHeight + 2 * frameWidth());
}

bool ScanTableGrid::isTicked(int c, int r) const {
    const auto* cell = item(r - 1, c);
    return cell && cell->checkState() == Qt::Checked;
}

void ScanTableGrid::setTicked(int c, int r, bool ticked) {
    if (auto* cell = item(r - 1, c)) cell->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
}

int ScanTableGrid::tickedCount() const {
    int ticked = 0;
    for (int r = 1; r <= 8; ++r)
        for (int c = 1; c <= 3; ++c) ticked += isTicked(c, r) ? 1 : 0;
    return ticked;
}

void ScanTableGrid::tick(Combination combination) {
    for (int r = 1; r <= 8; ++r)
        if (kBaudCodes[r - 1] == combination.baud && combination.parity <= 2) setTicked(combination.parity + 1, r, true);
}

void ScanTableGrid::showTable(const ScanTable& table, Combination current) {
    for (int r = 1; r <= 8; ++r)
        for (int c = 1; c <= 3; ++c) setTicked(c, r, false);
    for (std::size_t i = 0; i < table.size(); ++i)
        if (table[i].enabled == 1) setTicked(columnOf(i), rowOf(i), true);
    tick(current);
}

void ScanTableGrid::storeTable(ScanTable& table) const {
    for (std::size_t i = 0; i < table.size(); ++i) table[i].enabled = isTicked(columnOf(i), rowOf(i)) ? 1 : 0;
}

}  // namespace ms
