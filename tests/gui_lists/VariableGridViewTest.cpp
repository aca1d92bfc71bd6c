// The look of the variable grid: the first column ("***") stays in place when the grid
// scrolls sideways and keeps in step with the rows; tree lines and node boxes in silver,
// the node sign in black, indent 12 pixels.
#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QScrollBar>
#include <QTest>

#include "ListsFixture.h"
#include "lists/VariableGridView.h"

namespace ms::test {
namespace {

const QColor kSilver(0xC0, 0xC0, 0xC0);

class VariableGridViewTest : public ListsTest {
protected:
    // `count` copies of the GWF meter at addresses 1.. : two records each.
    void showMeters(int count) {
        std::vector<TSlaveM_bus> list;
        for (int i = 0; i < count; ++i) {
            list.push_back(DecodeHexFrame(kGwfFrame));
            list.back().Primary_Addresss = static_cast<std::uint16_t>(i + 1);
        }
        showProject(std::move(list));
        window->resize(500, 400);
        QApplication::processEvents();
        fixed = vars()->findChild<QTreeView*>(VariableGridView::kFixedColumnName);
        ASSERT_NE(fixed, nullptr);
    }
    QModelIndex indexOf(QTreeWidgetItem* item, int column = 0) const {
        return vars()->model()->index(vars()->indexOfTopLevelItem(item), column);
    }
    // The rows shown by both views lie at the same heights.
    void expectRowsInStep() const {
        for (int row = 1; view->variables().row(row); ++row) {
            QTreeWidgetItem* item = view->variables().row(row);
            const QRect mine = vars()->visualItemRect(item);
            const QModelIndex index =
                item->parent() ? vars()->model()->index(item->parent()->indexOfChild(item), 0,
                                                        indexOf(item->parent()))
                               : indexOf(item);
            const QRect theirs = fixed->visualRect(index);
            EXPECT_EQ(theirs.top(), mine.top()) << "row " << row;
            EXPECT_EQ(theirs.height(), mine.height()) << "row " << row;
        }
    }

    QTreeView* fixed = nullptr;
};

TEST_F(VariableGridViewTest, FirstColumnStaysInPlaceWhenTheGridScrollsSideways) {
    showMeters(3);
    QScrollBar* bar = vars()->horizontalScrollBar();
    ASSERT_GT(bar->maximum(), 300) << "the columns are wider than the grid";
    QWidget* cells = vars()->viewport();

    for (int scroll : {0, bar->maximum() / 2, bar->maximum()}) {
        bar->setValue(scroll);
        QApplication::processEvents();
        EXPECT_EQ(vars()->header()->sectionViewportPosition(kVarDate), 41 - scroll);

        EXPECT_TRUE(fixed->isVisible());
        EXPECT_EQ(fixed->geometry(),
                  QRect(cells->x(), vars()->frameWidth(), 41, cells->geometry().bottom() + 1 -
                                                                  vars()->frameWidth()));
        EXPECT_EQ(fixed->header()->height(), vars()->header()->height());
        EXPECT_EQ(fixed->model()->headerData(0, Qt::Horizontal).toString(), "***");
        EXPECT_EQ(fixed->columnWidth(0), 41);
        for (int c = 1; c < kVarColumnCount; ++c) EXPECT_TRUE(fixed->isColumnHidden(c)) << c;

        // What lies over the first 41 pixels of the cells is the fixed column, numbering
        // the records; the other columns pass beneath it.
        const QPoint inFirst = cells->pos() + QPoint(30, 5);
        EXPECT_EQ(vars()->childAt(inFirst), fixed->viewport());
        EXPECT_EQ(fixed->indexAt(QPoint(30, 5)).data().toString(), "1");
        EXPECT_EQ(vars()->childAt(cells->pos() + QPoint(60, 5)), cells);
    }

    // A cell brought into view by the keyboard is not left under the fixed column.
    bar->setValue(bar->maximum());
    vars()->scrollTo(indexOf(view->variables().row(1), kVarDate));
    EXPECT_EQ(vars()->visualRect(indexOf(view->variables().row(1), kVarDate)).left(), 41);
}

TEST_F(VariableGridViewTest, FixedColumnKeepsInStepWithRowsNodesAndVerticalScrolling) {
    showMeters(12);
    expectRowsInStep();

    // The node sign in the fixed column opens the grid's node, and the other way round.
    QTreeWidgetItem* first = view->variables().row(1);
    const QRect signRow = fixed->visualRect(indexOf(first));
    QTest::mouseClick(fixed->viewport(), Qt::LeftButton, {}, QPoint(6, signRow.center().y()));
    EXPECT_TRUE(first->isExpanded());
    view->variables().row(4)->setExpanded(true);
    EXPECT_TRUE(fixed->isExpanded(indexOf(view->variables().row(4))));
    expectRowsInStep();

    // A row made taller by a picture is as tall in the fixed column.
    QTreeWidgetItem* pictured = view->variables().row(7);
    QPixmap picture(16, 40);
    picture.fill(Qt::red);
    pictured->setData(kVarIcon, Qt::DecorationRole, picture);
    QApplication::processEvents();
    EXPECT_EQ(fixed->visualRect(indexOf(pictured)).height(),
              vars()->visualItemRect(pictured).height());
    EXPECT_GE(vars()->visualItemRect(pictured).height(), 40);

    vars()->verticalScrollBar()->setValue(5);
    QApplication::processEvents();
    EXPECT_EQ(fixed->verticalScrollBar()->value(), 5);
    expectRowsInStep();

    vars()->expandAll();
    QApplication::processEvents();
    for (int n = 0; n < vars()->topLevelItemCount(); ++n)
        EXPECT_TRUE(fixed->isExpanded(vars()->model()->index(n, 0))) << n;
    expectRowsInStep();
    vars()->collapseAll();
    QApplication::processEvents();
    for (int n = 0; n < vars()->topLevelItemCount(); ++n)
        EXPECT_FALSE(fixed->isExpanded(vars()->model()->index(n, 0))) << n;
    expectRowsInStep();
}

// The tree part of each row, as painted by both views: only silver and black on the
// background; a node shows a box with "-" when open (5 black pixels) and "+" when shut (9).
TEST_F(VariableGridViewTest, TreeIsDrawnInSilverWithABlackNodeSign) {
    showMeters(1);
    EXPECT_EQ(vars()->indentation(), 12);
    EXPECT_EQ(fixed->indentation(), 12);
    view->variables().row(1)->setExpanded(true);
    vars()->clearSelection();
    QApplication::processEvents();

    const struct {
        int row;
        int depth;
        int black;
    } rows[] = {{1, 0, 5}, {2, 1, 0}, {3, 1, 0}, {4, 0, 9}};
    for (QAbstractItemView* painted : {static_cast<QAbstractItemView*>(fixed),
                                       static_cast<QAbstractItemView*>(vars())}) {
        const QImage image = painted->viewport()->grab().toImage();
        const QColor base = painted->palette().color(QPalette::Base);
        for (const auto& r : rows) {
            const QRect cell = vars()->visualItemRect(view->variables().row(r.row));
            const QRect branches(0, cell.top(), 12 * (r.depth + 1), cell.height());
            int silver = 0, black = 0, other = 0;
            for (int y = branches.top(); y <= branches.bottom(); ++y) {
                for (int x = branches.left(); x <= branches.right(); ++x) {
                    const QColor c = image.pixelColor(x, y);
                    silver += c == kSilver;
                    black += c == QColor(Qt::black);
                    other += c != kSilver && c != QColor(Qt::black) && c != base;
                }
            }
            SCOPED_TRACE(painted->objectName().toStdString() + " row " + std::to_string(r.row));
            EXPECT_GT(silver, 8);
            EXPECT_EQ(black, r.black);
            EXPECT_EQ(other, 0);
        }
    }
}

}  // namespace
}  // namespace ms::test
