#pragma once
// The scan table as the connection dialog shows it ("orderlist"): a row per baud rate,
// a column per parity, a tick per entry scanned.
#include <QTableWidget>

#include "bus/Codes.h"

namespace ms {

class ScanTableGrid : public QTableWidget {
    Q_OBJECT
public:
    explicit ScanTableGrid(QWidget* parent = nullptr);

    // Cell (c, r): c = 1..3 parity NONE/ODD/EVEN, r = 1..8 baud-rate row.
    bool isTicked(int c, int r) const;
    void setTicked(int c, int r, bool ticked);
    int tickedCount() const;
    // Ticks the cell of a combination (none for a parity beyond EVEN).
    void tick(Combination combination);

    // The enabled entries ticked, and the current combination whether or not its entry is.
    void showTable(const ScanTable& table, Combination current);
    // Each entry enabled (1) when its cell is ticked, disabled (0) when not.
    void storeTable(ScanTable& table) const;
};

}  // namespace ms
