/*
 * Decides which cells of the two grids can be edited, with which editor, and how tall their rows
 * are. For a cell being edited, the view calls createEditor(), then setEditorData() to fill the
 * editor and setModelData() to store the result. The slave grid handles its drop-down lists itself
 * and leaves other editors to the Qt base class.
 */
#include "lists/GridDelegates.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPixmap>
#include <QRegularExpressionValidator>

#include "lists/GridColumns.h"
#include "lists/SlaveListOps.h"

namespace ms {
namespace {

// The pattern accepts digits only, of any length, and also an empty field; it checks no range.
QWidget* numericEditor(QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName("NumericEditor");
    edit->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
    return edit;
}

QWidget* listEditor(QWidget* parent, const QStringList& choices) {
    auto* box = new QComboBox(parent);
    box->setObjectName("ListEditor");
    box->addItems(choices);
    return box;
}

// The height passed in is replaced, not compared: a hint of 30 without a picture becomes 21, a
// picture of 16 also gives 21, and one of 40 gives 40. The width stays.
QSize atLeastRowHeight(QSize size, int pictureHeight = 0) {
    size.setHeight(std::max({kRowHeight, pictureHeight}));
    return size;
}

}  // namespace

QWidget* SlaveGridDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                         const QModelIndex& index) const {
    switch (index.column()) {
        case kSlavePrimary:
        case kSlaveSecondary: return numericEditor(parent);
        case kSlaveBaud: return listEditor(parent, BaudChoices());
        case kSlaveParity: return listEditor(parent, ParityChoices());
        case kSlaveVersion:
        case kSlaveMedium:
        // No editor means the cell cannot be typed in.
        case kSlaveStatus: return nullptr;
        default: return QStyledItemDelegate::createEditor(parent, option, index);
    }
}

void SlaveGridDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    if (auto* box = qobject_cast<QComboBox*>(editor)) {
        const int at = box->findText(index.data(Qt::EditRole).toString());
        // A text that is not among the choices shows the first one, which is then what
        // setModelData() would store.
        box->setCurrentIndex(at < 0 ? 0 : at);
        return;
    }
    QStyledItemDelegate::setEditorData(editor, index);
}

void SlaveGridDelegate::setModelData(QWidget* editor, QAbstractItemModel* model,
                                     const QModelIndex& index) const {
    if (auto* box = qobject_cast<QComboBox*>(editor)) {
        // Stores the text and not the position, since setEditorData() looks the entry up by its
        // text.
        model->setData(index, box->currentText(), Qt::EditRole);
        return;
    }
    QStyledItemDelegate::setModelData(editor, model, index);
}

QSize SlaveGridDelegate::sizeHint(const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
    return atLeastRowHeight(QStyledItemDelegate::sizeHint(option, index));
}

QWidget* VariableGridDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                            const QModelIndex& index) const {
    // Only the description of a record's main row is typed in.
    if (index.column() != kVarDescription || index.parent().isValid()) return nullptr;
    return QStyledItemDelegate::createEditor(parent, option, index);
}

QSize VariableGridDelegate::sizeHint(const QStyleOptionViewItem& option,
                                     const QModelIndex& index) const {
    // Data that holds no pixmap gives a null picture, which counts as height 0 and leaves the
    // standard row height.
    const auto picture = index.data(Qt::DecorationRole).value<QPixmap>();
    return atLeastRowHeight(QStyledItemDelegate::sizeHint(option, index),
                            picture.isNull() ? 0 : picture.height());
}

void VariableGridDelegate::initStyleOption(QStyleOptionViewItem* option,
                                           const QModelIndex& index) const {
    QStyledItemDelegate::initStyleOption(option, index);
    // Pictures are shown at their own size, not scaled to the view's icon size.
    const auto picture = index.data(Qt::DecorationRole).value<QPixmap>();
    // Set after the base call, which fills in the option from the index and could overwrite the
    // size.
    if (!picture.isNull()) option->decorationSize = picture.size();
}

}  // namespace ms
