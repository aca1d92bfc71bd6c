#pragma once
// The slave grid `slavegrid` of the main window: one row per slave of the shown list, its
// editable cells written back into the active slave list, the selected row kept in
// AppState::SelectedSlaveRow, and the pop-up on the row under the pointer.
#include <QObject>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "AppState.h"
#include "lists/GridColumns.h"

class QMenu;
class QTableWidget;
class QTableWidgetItem;

namespace ms {

class SlaveGrid : public QObject {
    Q_OBJECT
public:
    // `popup` (may be null) opens on a right click.
    SlaveGrid(AppState& state, QMenu* popup, QObject* parent = nullptr);

    QTableWidget* widget() const { return grid_; }

    // One row per slave of list[0..last], at least one (blank) row.
    void show(const std::vector<TSlaveM_bus>& list, int last);
    // A single blank row.
    void blank();
    // Shows a slave typed in by hand in row `gridRow` (0-based; the grid ends with it) and
    // selects the row.
    void showInserted(int gridRow, const TSlaveM_bus& slave);
    // Selects the row (0-based) and scrolls it into view; rows beyond the grid are ignored.
    void showRow(int gridRow);

    // Row numbers count the header as row 0, as SelectedSlaveRow does: row 1 shows the
    // first slave. The index into the active list, or -1.
    int slaveOfRow(int row) const;

    // The row of SelectedSlaveRow (0-based) and its "Primary Addresss" cell, as the reads
    // and slave commands take them; nothing when no grid row is selected.
    struct SelectedRow {
        int gridRow;
        std::string primaryCell;
        // The identification number the row's meter had before the user typed a new one
        // into the row (empty when not edited since the row was written).
        std::string idBeforeEdit;
    };
    std::optional<SelectedRow> selectedRow() const;
    // The meter took the row's number: it has no other one any more.
    void forgetIdBeforeEdit(int gridRow);
    // Where a "Secondary Addresss" cell keeps the number from before the user's edit.
    static constexpr int kIdBeforeEditRole = Qt::UserRole + 1;
    // Shows `text` in a cell as an operation's result, not as the user's edit: nothing is
    // written back into the list. Rows beyond the grid are ignored.
    void showCellText(int gridRow, int column, const std::string& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void clear(int rows);
    void writeRow(int gridRow, const std::array<QString, kSlaveColumnCount>& texts);
    // Makes `row` the current and only selected row without scrolling the grid.
    void selectRowInPlace(int row, int column);
    void cellSelected(int row);
    void cellEdited(QTableWidgetItem* item);
    bool anySlave() const { return !state_.SlaveList.empty() || !state_.ProjectSlaveList.empty(); }

    AppState& state_;
    QTableWidget* grid_ = nullptr;
    bool rebuilding_ = false;
    int popupRow_ = -1;  // the row a right press was on, for the pop-up that follows
};

}  // namespace ms
