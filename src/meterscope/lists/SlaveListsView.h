#pragma once
// The two lists of the main window wired together: the slave grid (SlaveGrid) and the
// variable grid (VariableGrid), rebuilt together from a slave list, and the popup entries
// "Insert Slave", "Delete Slave" and "Clear List".
#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "AppState.h"
#include "bus/Host.h"
#include "lists/SlaveGrid.h"
#include "lists/VariableGrid.h"

class QAction;
class QLabel;
class QMenu;
class QSplitter;
class QTableWidget;
class QTreeWidget;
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

    SlaveGrid& slaves() { return slaves_; }
    const SlaveGrid& slaves() const { return slaves_; }
    VariableGrid& variables() { return variables_; }
    const VariableGrid& variables() const { return variables_; }
    QTableWidget* slaveGrid() const { return slaves_.widget(); }
    QTreeWidget* variableGrid() const { return variables_.widget(); }

    // Rebuilds both grids from list[0..last] (last -1: no slave). Records without a
    // description get a generated one and records without an icon get their default
    // icon's path; both are written back into `list`.
    void ShowSlaves(std::vector<TSlaveM_bus>& list, int last);
    // Blanks every row of both grids below the headers (the lists are left alone).
    void BlankGrids();

    // The slave grid's selected row (SlaveGrid::selectedRow), as the monitor window asks
    // the lists for it.
    std::optional<SlaveGrid::SelectedRow> selectedRow() const { return slaves_.selectedRow(); }

    void InsertSlave();
    void DeleteSlave();
    void ClearList();

private:
    bool anySlave() const { return !state_.SlaveList.empty() || !state_.ProjectSlaveList.empty(); }
    void enableEntries(const QStringList& captions, bool on);
    void setLabel(Label which, const QString& text);

    AppState& state_;
    ListsWiring wiring_;
    SlaveGrid slaves_;
    VariableGrid variables_;
};

// The upper panel of the main window's splitter never gets lower than 300 pixels by a
// drag: a lower height is replaced by 272.
void ApplyUpperPanelRule(QSplitter& splitter);

}  // namespace ms
