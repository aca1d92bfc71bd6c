#include "lists/VariableGridView.h"

#include <QHeaderView>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <algorithm>

namespace ms {
namespace {

const QColor kSilver(0xC0, 0xC0, 0xC0);
constexpr int kNodeBoxHalf = 4;  // the node box is 9 x 9 pixels
constexpr int kSignHalf = 2;     // its sign 5 pixels wide

// The view that keeps the first column in place: a second view of the grid's model and
// selection, showing only that column.
class FixedColumnView : public QTreeView {
public:
    using QTreeView::QTreeView;

protected:
    void drawBranches(QPainter* painter, const QRect& rect,
                      const QModelIndex& index) const override {
        DrawSilverBranches(*painter, rect, index, *this);
    }
};

// Paints the first column with the grid's own delegate and gives each row the height the
// grid gives it: the tallest of all its cells (a picture in another column may set it).
class FixedColumnDelegate : public QStyledItemDelegate {
public:
    FixedColumnDelegate(const QTreeView& grid, QObject* parent)
        : QStyledItemDelegate(parent), grid_(grid) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        // The fixed column never takes the focus: show its selection as the grid shows it.
        QStyleOptionViewItem cell(option);
        if (grid_.hasFocus()) cell.state |= QStyle::State_Active;
        grid_.itemDelegate()->paint(painter, cell, index);
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QAbstractItemDelegate* cells = grid_.itemDelegate();
        QSize size = cells->sizeHint(option, index);
        const int columns = index.model()->columnCount(index.parent());
        for (int c = 1; c < columns; ++c) {
            if (grid_.isColumnHidden(c)) continue;
            size.setHeight(std::max(size.height(),
                                    cells->sizeHint(option, index.siblingAtColumn(c)).height()));
        }
        return size;
    }
    QWidget* createEditor(QWidget*, const QStyleOptionViewItem&,
                          const QModelIndex&) const override {
        return nullptr;
    }

private:
    const QTreeView& grid_;
};

}  // namespace

void DrawSilverBranches(QPainter& painter, const QRect& rect, const QModelIndex& index,
                        const QTreeView& view) {
    const int indent = view.indentation();
    if (indent <= 0 || !index.isValid() || rect.width() < indent) return;
    const QAbstractItemModel* model = index.model();
    const bool rtl = view.isRightToLeft();
    const auto hasNextSibling = [model](const QModelIndex& i) {
        return i.row() + 1 < model->rowCount(i.parent());
    };

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(kSilver, 0));

    // The item's own level, next to its cell.
    QRect level(rtl ? rect.left() : rect.right() + 1 - indent, rect.top(), indent, rect.height());
    const int x = level.left() + indent / 2;
    const int y = level.top() + level.height() / 2;
    if (index.parent().isValid() || index.row() > 0) painter.drawLine(x, level.top(), x, y);
    if (hasNextSibling(index)) painter.drawLine(x, y, x, level.bottom());
    painter.drawLine(rtl ? level.left() : x, y, rtl ? x : level.right(), y);

    // The levels of the ancestors: a line down where an ancestor has siblings below.
    for (QModelIndex above = index.parent(); above.isValid(); above = above.parent()) {
        level.translate(rtl ? indent : -indent, 0);
        if (!rect.contains(level)) break;
        const int ax = level.left() + indent / 2;
        if (hasNextSibling(above)) painter.drawLine(ax, level.top(), ax, level.bottom());
    }

    if (model->hasChildren(index)) {
        const QRect box(x - kNodeBoxHalf, y - kNodeBoxHalf, 2 * kNodeBoxHalf, 2 * kNodeBoxHalf);
        painter.fillRect(box.adjusted(0, 0, 1, 1), view.palette().color(QPalette::Base));
        painter.drawRect(box);
        painter.setPen(QPen(Qt::black, 0));
        painter.drawLine(x - kSignHalf, y, x + kSignHalf, y);
        if (!view.isExpanded(index)) painter.drawLine(x, y - kSignHalf, x, y + kSignHalf);
    }
    painter.restore();
}

VariableGridView::VariableGridView(QWidget* parent) : QTreeWidget(parent) {
    // Pixel steps, so that a cell scrolled to can be moved clear of the fixed column.
    setHorizontalScrollMode(ScrollPerPixel);

    auto* fixed = new FixedColumnView(this);
    fixed->setObjectName(kFixedColumnName);
    fixed->setModel(model());
    fixed->setSelectionModel(selectionModel());
    fixed->setItemDelegate(new FixedColumnDelegate(*this, fixed));
    fixed->setFrameShape(QFrame::NoFrame);
    fixed->setFocusPolicy(Qt::NoFocus);
    fixed->setEditTriggers(NoEditTriggers);
    fixed->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    fixed->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    fixed->header()->setSectionsMovable(false);
    fixed->header()->setStretchLastSection(false);
    viewport()->stackUnder(fixed);
    fixed->raise();
    fixed_ = fixed;

    connect(header(), &QHeaderView::sectionResized, this, [this](int column) {
        if (column == 0) placeFixedColumn();
    });
    connect(fixed_->header(), &QHeaderView::sectionResized, this,
            [this](int column, int, int width) {
                if (column == 0) setColumnWidth(0, width);
            });
    QScrollBar* mine = verticalScrollBar();
    QScrollBar* theirs = fixed_->verticalScrollBar();
    connect(mine, &QScrollBar::valueChanged, theirs, &QScrollBar::setValue);
    connect(theirs, &QScrollBar::valueChanged, mine, &QScrollBar::setValue);
    // The fixed column's range may catch up after the grid's: put it back in step then.
    connect(theirs, &QScrollBar::rangeChanged, this, [this] {
        fixed_->verticalScrollBar()->setValue(verticalScrollBar()->value());
    });
    connect(this, &QTreeView::expanded, fixed_, &QTreeView::expand);
    connect(this, &QTreeView::collapsed, fixed_, &QTreeView::collapse);
    connect(fixed_, &QTreeView::expanded, this, &QTreeView::expand);
    connect(fixed_, &QTreeView::collapsed, this, &QTreeView::collapse);
    placeFixedColumn();
}

void VariableGridView::scrollTo(const QModelIndex& index, ScrollHint hint) {
    QTreeWidget::scrollTo(index, hint);
    if (!fixed_ || !index.isValid() || index.column() == 0) return;
    const int covered = fixed_->width() - visualRect(index).left();
    if (covered > 0) horizontalScrollBar()->setValue(horizontalScrollBar()->value() - covered);
}

void VariableGridView::drawBranches(QPainter* painter, const QRect& rect,
                                    const QModelIndex& index) const {
    DrawSilverBranches(*painter, rect, index, *this);
}

void VariableGridView::resizeEvent(QResizeEvent* event) {
    QTreeWidget::resizeEvent(event);
    placeFixedColumn();
}

void VariableGridView::updateGeometries() {
    QTreeWidget::updateGeometries();
    placeFixedColumn();
    followExpansion();
}

// Lays the fixed column over the grid's first column, header included, at the grid's
// width of that column and the grid's vertical position.
void VariableGridView::placeFixedColumn() {
    if (!fixed_) return;
    for (int c = 1; c < columnCount(); ++c)
        if (!fixed_->isColumnHidden(c)) fixed_->setColumnHidden(c, true);
    fixed_->setIndentation(indentation());
    fixed_->setRootIsDecorated(rootIsDecorated());
    if (fixed_->columnWidth(0) != columnWidth(0)) fixed_->setColumnWidth(0, columnWidth(0));

    const QRect cells = viewport()->geometry();
    const int top = frameWidth();
    fixed_->header()->setVisible(!isHeaderHidden());
    fixed_->header()->setFixedHeight(std::max(0, cells.top() - top));
    fixed_->setGeometry(cells.left(), top, std::min(columnWidth(0), cells.width()),
                        cells.bottom() + 1 - top);
    fixed_->verticalScrollBar()->setValue(verticalScrollBar()->value());
}

// Expanding and collapsing done without signals (expandAll, collapseAll, a new model)
// reach the fixed column here.
void VariableGridView::followExpansion() {
    if (!fixed_) return;
    const QAbstractItemModel* m = model();
    const auto follow = [&](const auto& self, const QModelIndex& parent) -> void {
        for (int r = 0, rows = m->rowCount(parent); r < rows; ++r) {
            const QModelIndex index = m->index(r, 0, parent);
            if (!m->hasChildren(index)) continue;
            const bool open = isExpanded(index);
            if (fixed_->isExpanded(index) != open) fixed_->setExpanded(index, open);
            if (open) self(self, index);
        }
    };
    follow(follow, QModelIndex());
}

}  // namespace ms
