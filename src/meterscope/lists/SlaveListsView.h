#pragma once
// The slave grid `slavegrid` and the variable grid `VariableGrid` of the main window:
// rebuilding both from a slave list, editing and write-back into the active slave
// list, icons, and the popup entries "Insert Slave", "Delete Slave" and "Clear List".
#include <QHash>
#include <QObject>
#include <QPixmap>
#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "AppState.h"
#include "bus/Host.h"

class QAction;
class QLabel;
class QMenu;
class QSplitter;
class QTableWidget;
class QTableWidgetItem;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace ms {

class Prompter;
class TFormMain;

// What the lists take from the window around them.
struct ListsWiring {
    QString programFolder;             // where the picture-open dialog starts
    QString imageFolder;               // the icon pictures of the variable list
    QWidget* slaveHolder = nullptr;    // receives slavegrid
    QWidget* variableHolder = nullptr; // receives VariableGrid
    QMenu* slavePopup = nullptr;       // popup of the slave grid (may be null)
    QSplitter* splitter = nullptr;     // upper panel / variable grid (may be null)
    QString settingsFile;              // keeps the variable grid's column layout (may be empty)
    std::function<Prompter&()> prompter;
    std::function<QAction*(const QString&)> action;  // null for unknown captions
    std::function<QLabel*(Label)> label;
};

class SlaveListsView : public QObject {
    Q_OBJECT
public:
    SlaveListsView(AppState& state, ListsWiring wiring, QObject* parent = nullptr);
    // Creates the view on the main window and connects it to the window's entries.
    static SlaveListsView* install(TFormMain& window);

    QTableWidget* slaveGrid() const { return slavegrid_; }
    QTreeWidget* variableGrid() const { return VariableGrid_; }

    // Rebuilds both grids from list[0..last] (last -1: no slave). Records without a
    // description get a generated one and records without an icon get their default
    // icon's path; both are written back into `list`.
    void ShowSlaves(std::vector<TSlaveM_bus>& list, int last);

    // Row numbers count the header as row 0, as SelectedSlaveRow does: slave-grid row 1
    // shows the first slave; variable-grid row 1 is the first record's main row, each
    // record taking three rows. Lookups give an index into the active list, or -1.
    int slaveOfSlaveRow(int row) const;
    QTreeWidgetItem* variableRow(int row) const;  // nullptr beyond the last row
    int slaveOfVariableRow(const QTreeWidgetItem* item) const;
    int recordOfVariableRow(const QTreeWidgetItem* item) const;

    // The slave grid's row of SelectedSlaveRow (0-based) and its "Primary Addresss" cell,
    // as the reads and slave commands take them; nothing when no grid row is selected.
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
    // Shows `text` in a slave-grid cell as an operation's result, not as the user's edit:
    // nothing is written back into the list. Rows beyond the grid are ignored.
    void showCellText(int gridRow, int column, const std::string& text);

    // The variable grid's columns in the window: the user may move (all but the first),
    // hide and size them; the model's column order stays the one of every file and export.
    // By default the engineering value and its unit come right after "Dimension". The
    // layout is kept in the settings file, section "Layout", key "VariableGridColumns".
    void saveColumnLayout() const;
    void restoreColumnLayout();
    // The header's pop-up: one checkable entry per column that may be hidden.
    QMenu* columnMenu() const { return columnMenu_; }

    // Blanks every row of both grids below the headers (the lists are left alone).
    void BlankGrids();

    void InsertSlave();
    void DeleteSlave();
    void ClearList();

    // Asks for a picture file starting in `folder`; empty when the user cancels.
    using PictureChooser = std::function<QString(QWidget* parent, const QString& folder)>;
    void setPictureChooser(PictureChooser chooser) { chooser_ = std::move(chooser); }

    // Set (true) on the number column of a record that came encrypted and was decrypted;
    // its tooltip says how ("decrypted (security mode 5)").
    static constexpr int kDecryptedRole = Qt::UserRole + 7;

    // The most bytes an icon picture may have.
    static constexpr qint64 kMaxIconBytes = 65535;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Makes `row` the current and only selected row without scrolling the grid.
    void selectRowInPlace(int row, int column);
    void buildSlaveGrid();
    void buildVariableGrid();
    void setupVariableColumns();
    void defaultColumnLayout();
    void clearSlaveGrid(int rows);
    void writeSlaveRow(int gridRow, const std::array<QString, 9>& texts);
    QTreeWidgetItem* makeNode(std::vector<TSlaveM_bus>& list, int slave, int record);
    bool showPicture(QTreeWidgetItem* item, const QString& path);
    QPixmap picture(const QString& path);

    void slavegridSelectCell(int row);
    void slavegridCanEditCell(QTableWidgetItem* item);
    void VariableGridCanEditCell(QTreeWidgetItem* item, int column);
    void VariableGridDblClick(QTreeWidgetItem* item, int column);

    bool anySlave() const { return !state_.SlaveList.empty() || !state_.ProjectSlaveList.empty(); }
    int resolveSlave(int hint, int address) const;
    void markChanged() { state_.projectSaved = false; }
    void enableEntries(const QStringList& captions, bool on);
    void setLabel(Label which, const QString& text);

    AppState& state_;
    ListsWiring wiring_;
    PictureChooser chooser_;
    QTableWidget* slavegrid_ = nullptr;
    QTreeWidget* VariableGrid_ = nullptr;
    QMenu* columnMenu_ = nullptr;
    QHash<QString, QPixmap> pictures_;  // pictures loaded during one rebuild
    bool rebuilding_ = false;
    int popupRow_ = -1;  // the row a right press was on, for the pop-up that follows
};

// The upper panel of the main window's splitter never gets lower than 300 pixels by a
// drag: a lower height is replaced by 272.
void ApplyUpperPanelRule(QSplitter& splitter);

}  // namespace ms
