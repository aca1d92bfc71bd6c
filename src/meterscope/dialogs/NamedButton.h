#pragma once
// A push button known by its object name, which Enter in the dialog's fields does not
// press.
#include <QPushButton>
#include <QString>

namespace ms {

inline QPushButton* NamedButton(QWidget* parent, const char* name, const QString& caption) {
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(name);
    b->setAutoDefault(false);
    return b;
}

}  // namespace ms
