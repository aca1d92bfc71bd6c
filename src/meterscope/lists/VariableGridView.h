#pragma once
// The tree view of the variable grid: its first column stays in place when the grid
// scrolls sideways, and its tree is drawn with node and tree lines in silver and the node
// sign in black.
#include <QTreeWidget>

namespace ms {

class VariableGridView : public QTreeWidget {
    Q_OBJECT
public:
    // objectName of the view that keeps the first column in place.
    static constexpr const char* kFixedColumnName = "VariableGridFixedColumn";

    explicit VariableGridView(QWidget* parent = nullptr);

    // The view over the first column that lies on top of the grid's own first column.
    QTreeView* fixedColumn() const { return fixed_; }

    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;

protected:
    void drawBranches(QPainter* painter, const QRect& rect,
                      const QModelIndex& index) const override;
    void resizeEvent(QResizeEvent* event) override;
    void updateGeometries() override;

private:
    void placeFixedColumn();
    void followExpansion();

    QTreeView* fixed_ = nullptr;
};

// Draws the tree part of one row (rect: the indentation in front of the item's cell):
// silver lines to the parent and the siblings, a silver box with a black "+" or "-" on
// an item with children.
void DrawSilverBranches(QPainter& painter, const QRect& rect, const QModelIndex& index,
                        const QTreeView& view);

}  // namespace ms
