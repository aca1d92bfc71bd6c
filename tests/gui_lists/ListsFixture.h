#pragma once
// A slave-lists view on plain holder widgets, with the window's entries, labels and a
// scripted prompter, as the main window would wire it.
#include <gtest/gtest.h>

#include <QAction>
#include <QHash>
#include <QLabel>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <memory>

#include "AppState.h"
#include "app/Prompter.h"
#include "lists/GridColumns.h"
#include "lists/SlaveListsView.h"

namespace ms::test {

// A decoded slave from a frame given as hex text ("68 1B 1B 68 ...").
TSlaveM_bus DecodeHexFrame(const char* hex, std::uint8_t baud = 4, std::uint8_t parity = 2);

// A hand-made record with the fields the grids show.
TstrutturaDato Record(std::uint8_t vif, int storage = 0, int tariff = 0, int unit = 0,
                      const char* dif = "$04");

// GWF water meter at address 1, ID 00182007: a fabrication-number record and a volume
// record (telegram from libmbus' test-frames/GWF-MTKcoder.hex).
extern const char* const kGwfFrame;

// The cell editor open in the grid, or nullptr.
QWidget* OpenEditor(QAbstractItemView* grid);

class ListsTest : public ::testing::Test {
protected:
    ListsTest();
    ~ListsTest() override;

    QTableWidget* slaves() const { return view->slaveGrid(); }
    QTreeWidget* vars() const { return view->variableGrid(); }
    QString slaveCell(int gridRow, int column) const;
    QAction* entry(const QString& caption) const { return actions.value(caption); }
    // Types `text` into the cell's editor and presses Return, as a user would.
    void typeInto(int gridRow, int column, const QString& text);
    void typeInto(QTreeWidgetItem* item, int column, const QString& text);
    // Shows `slaves` as the project's list.
    void showProject(std::vector<TSlaveM_bus> slaves);

    AppState state;
    QTemporaryDir programDir;
    std::unique_ptr<QWidget> window;
    QHash<QString, QAction*> actions;
    QHash<int, QLabel*> labels;
    ScriptedPrompter prompter;
    SlaveListsView* view = nullptr;
};

}  // namespace ms::test
