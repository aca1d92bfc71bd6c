// The lists inside the real main window: the grids sit in their holders, the popup
// entries and the splitter reach the view.
#include <gtest/gtest.h>

#include <QAction>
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

}  // namespace
}  // namespace ms
