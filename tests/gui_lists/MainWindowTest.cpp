// The lists inside the real main window: the grids sit in their holders, the popup
// entries and the splitter reach the view.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QFile>
#include <QHeaderView>
#include <QMenu>
#include <QScrollBar>
#include <QTest>
#include <QLabel>
#include <QSplitter>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <memory>

#include "AppState.h"
#include "app/AppPaths.h"
#include "app/FormMain.h"
#include "app/Prompter.h"
#include "lists/GridColumns.h"
#include "lists/SlaveListsView.h"
#include "MainWindowTest.h"

namespace ms {
namespace {

class ListsInMainWindow : public mstest::MainWindowTest {
protected:
    void SetUp() override {
        openWindow();
        view = window->feature<SlaveListsView>();
        ASSERT_NE(view, nullptr);
    }

    SlaveListsView* view = nullptr;
};

TEST_F(ListsInMainWindow, GridsSitInTheirHolders) {
    auto* slaves = window->findChild<QTableWidget*>("slavegrid");
    auto* vars = window->findChild<QTreeWidget*>("VariableGrid");
    ASSERT_EQ(slaves, view->slaveGrid());
    ASSERT_EQ(vars, view->variableGrid());
    EXPECT_TRUE(window->slaveGridHolder()->isAncestorOf(slaves));
    EXPECT_TRUE(window->variableGridHolder()->isAncestorOf(vars));
    EXPECT_TRUE(slaves->isVisible());
    EXPECT_TRUE(vars->isVisible());
}

TEST_F(ListsInMainWindow, PopupEntriesInsertAndClear) {
    QAction* insert = window->action("Insert Slave");
    ASSERT_NE(insert, nullptr);
    insert->setEnabled(true);
    insert->trigger();
    ASSERT_EQ(state.ProjectSlaveList.size(), 1u);
    EXPECT_EQ(view->slaveGrid()->item(0, 0)->text(), "0");
    EXPECT_TRUE(window->action("Delete Slave")->isEnabled());
    EXPECT_TRUE(window->action("Clear List")->isEnabled());

    prompter->queue(Answer::Yes);
    window->action("Clear List")->trigger();
    EXPECT_EQ(prompter->texts(), QStringList{"Confirm the deletion of the slave list?"});
    EXPECT_TRUE(state.ProjectSlaveList.empty());
    EXPECT_EQ(window->label(Label::LabelNumslave)->text(), "Num.Slave 0");
    EXPECT_FALSE(window->action("Delete Slave")->isEnabled());
}

TEST_F(ListsInMainWindow, ARightClickOnAPartlyVisibleRowActsOnThatRow) {
    for (int i = 0; i < 12; ++i) {
        TSlaveM_bus& slave = state.SlaveList.emplace_back();
        slave.Primary_Addresss = static_cast<std::uint16_t>(i + 1);
        slave.Secondary_Addresss = std::to_string(12000060 + i);
    }
    view->ShowSlaves(state.SlaveList, 11);
    window->action("Delete Slave")->setEnabled(true);
    QTableWidget* grid = view->slaveGrid();
    grid->setCurrentCell(0, 0);
    QWidget* viewport = grid->viewport();
    // The first row that the bottom edge cuts.
    int row = -1;
    for (int r = 0; r < grid->rowCount() && row < 0; ++r) {
        const QRect rect = grid->visualItemRect(grid->item(r, 0));
        if (rect.top() < viewport->height() && rect.bottom() >= viewport->height()) row = r;
    }
    ASSERT_GT(row, 0);
    const QPoint at(20, (grid->visualItemRect(grid->item(row, 0)).top() + viewport->height()) / 2);
    ASSERT_EQ(grid->rowAt(at.y()), row);

    QTest::mousePress(viewport, Qt::RightButton, {}, at);
    QContextMenuEvent menu(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
    QApplication::sendEvent(viewport, &menu);
    QTest::mouseRelease(viewport, Qt::RightButton, {}, at);
    ASSERT_TRUE(window->slavePopup()->isVisible());
    // Long enough for anything the view would do after a click.
    QTest::qWait(QApplication::doubleClickInterval() + 300);
    EXPECT_EQ(grid->rowAt(at.y()), row) << "the list must not move under the pop-up";
    EXPECT_EQ(state.SelectedSlaveRow, row + 1);
    EXPECT_EQ(grid->currentRow(), row);
    for (const QTableWidgetItem* item : grid->selectedItems()) EXPECT_EQ(item->row(), row);
    EXPECT_FALSE(grid->selectedItems().isEmpty());
    window->slavePopup()->hide();

    // An entry of the pop-up acts on that row.
    const std::string clicked = state.SlaveList[static_cast<std::size_t>(row)].Secondary_Addresss;
    prompter->queue(Answer::Yes);
    window->action("Delete Slave")->trigger();
    ASSERT_EQ(state.SlaveList.size(), 11u);
    for (const TSlaveM_bus& slave : state.SlaveList) EXPECT_NE(slave.Secondary_Addresss, clicked);
}

TEST_F(ListsInMainWindow, DraggingTheSplitterTooHighSnapsTo272) {
    QSplitter* splitter = window->splitter();
    ASSERT_NE(splitter, nullptr);
    QList<int> sizes = splitter->sizes();
    ASSERT_GE(sizes.size(), 2);
    const int total = sizes[0] + sizes[1];
    splitter->setSizes({200, total - 200});
    emit splitter->splitterMoved(200, 1);
    EXPECT_EQ(splitter->sizes()[0], 272);
}

// At the window's first size the value and its unit are on screen without scrolling;
// the user's moves, hidden columns and widths come back in the next run, while the
// model keeps the columns in their order.
TEST_F(ListsInMainWindow, ValueColumnsInSightAndTheLayoutIsRemembered) {
    QTreeWidget* vars = view->variableGrid();
    QHeaderView* header = vars->header();
    ASSERT_EQ(vars->horizontalScrollBar()->value(), 0);
    for (int column : {int(kVarDimension), int(kVarValue), int(kVarValueUnit)}) {
        SCOPED_TRACE(column);
        const int left = header->sectionViewportPosition(column);
        EXPECT_GE(left, 0);
        EXPECT_LE(left + header->sectionSize(column), vars->viewport()->width());
        EXPECT_FALSE(vars->isColumnHidden(column));
    }
    EXPECT_EQ(header->visualIndex(kVarValue), header->visualIndex(kVarDimension) + 1);
    EXPECT_EQ(header->visualIndex(kVarValueUnit), header->visualIndex(kVarDimension) + 2);
    for (int c = 0; c < kVarColumnCount; ++c)
        EXPECT_EQ(vars->headerItem()->text(c), QString::fromLatin1(kVariableColumns[c].header));

    // Moved, hidden (through the header's pop-up entry) and sized.
    header->moveSection(header->visualIndex(kVarData), 1);
    QAction* scale =
        view->variables().columnMenu()->findChild<QAction*>(QStringLiteral("ShowColumn%1").arg(kVarScale));
    ASSERT_NE(scale, nullptr);
    EXPECT_EQ(scale->text(), "Scale");
    scale->trigger();
    EXPECT_TRUE(vars->isColumnHidden(kVarScale));
    header->resizeSection(kVarType, 33);
    // The first column stays first.
    header->moveSection(header->visualIndex(kVarTime), 0);
    EXPECT_EQ(header->visualIndex(kVarNumber), 0);
    std::vector<int> order;
    for (int v = 0; v < kVarColumnCount; ++v) order.push_back(header->logicalIndex(v));
    EXPECT_EQ(order[2], kVarData);

    const QString settingsFile = window->paths().settingsFile;
    window->close();
    window.reset();
    QFile settings(settingsFile);
    ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(settings.readAll()).contains("[Layout]"));
    settings.close();

    openWindow();
    view = window->feature<SlaveListsView>();
    vars = view->variableGrid();
    header = vars->header();
    std::vector<int> restored;
    for (int v = 0; v < kVarColumnCount; ++v) restored.push_back(header->logicalIndex(v));
    EXPECT_EQ(restored, order);
    EXPECT_TRUE(vars->isColumnHidden(kVarScale));
    EXPECT_EQ(header->sectionSize(kVarType), 33);
    EXPECT_EQ(header->visualIndex(kVarValue), header->visualIndex(kVarDimension) + 1);
    for (int c = 0; c < kVarColumnCount; ++c)
        EXPECT_EQ(vars->headerItem()->text(c), QString::fromLatin1(kVariableColumns[c].header));
}

}  // namespace
}  // namespace ms
