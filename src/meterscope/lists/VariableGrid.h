#pragma once
// The variable grid `VariableGrid` of the main window: three rows per data record of the
// shown slaves (the record, its byte captions, its bytes), icons, the column layout, and
// the user's edits of a description or an icon, handed to the core to write into the
// active slave list.
#include <QHash>
#include <QObject>
#include <QPixmap>
#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "AppState.h"

class QMenu;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace ms {

class Prompter;
class VariableGridView;

struct VariableGridWiring {
    QString programFolder;           // where the picture-open dialog starts
    QString imageFolder;             // the default icon pictures
    QString settingsFile;            // keeps the column layout (may be empty)
    std::function<Prompter&()> prompter;  // may be null
};

class VariableGrid : public QObject {
    Q_OBJECT
public:
    VariableGrid(AppState& state, VariableGridWiring wiring, QObject* parent = nullptr);

    QTreeWidget* widget() const;

    // The records of list[0..last]. Records without a description get a generated one and
    // records without an icon get their default icon's path; both are written into `list`.
    void show(std::vector<TSlaveM_bus>& list, int last);
    // No rows.
    void blank();

    // Row 1 is the first record's main row, each record taking three rows (the header
    // counts as row 0). Lookups give an index into the active list, or -1.
    QTreeWidgetItem* row(int n) const;  // nullptr beyond the last row
    int slaveOfRow(const QTreeWidgetItem* item) const;
    int recordOfRow(const QTreeWidgetItem* item) const;

    // The columns in the window: the user may move (all but the first), hide and size
    // them; the model's column order stays the one of every file and export. By default
    // the engineering value and its unit come right after "Dimension". The layout is kept
    // in the settings file, section "Layout", key "VariableGridColumns".
    void saveColumnLayout() const;
    void restoreColumnLayout();
    // The header's pop-up: one checkable entry per column that may be hidden.
    QMenu* columnMenu() const { return columnMenu_; }

    // Asks for a picture file starting in `folder`; empty when the user cancels.
    using PictureChooser = std::function<QString(QWidget* parent, const QString& folder)>;
    void setPictureChooser(PictureChooser chooser) { chooser_ = std::move(chooser); }

    // Set (true) on the number column of a record that came encrypted and was decrypted;
    // its tooltip says how ("decrypted (security mode 5)").
    static constexpr int kDecryptedRole = Qt::UserRole + 7;

    // The most bytes an icon picture may have.
    static constexpr qint64 kMaxIconBytes = 65535;

private:
    void setupColumns();
    void defaultColumnLayout();
    QTreeWidgetItem* makeNode(std::vector<TSlaveM_bus>& list, int slave, int record);
    bool showPicture(QTreeWidgetItem* item, const QString& path);
    QPixmap picture(const QString& path);
    void cellEdited(QTreeWidgetItem* item, int column);
    void cellDoubleClicked(QTreeWidgetItem* item, int column);

    AppState& state_;
    VariableGridWiring wiring_;
    std::string imageFolder_;  // wiring_.imageFolder, as the core takes paths
    PictureChooser chooser_;
    VariableGridView* grid_ = nullptr;
    QMenu* columnMenu_ = nullptr;
    QHash<QString, QPixmap> pictures_;  // pictures loaded during one rebuild
    bool rebuilding_ = false;
};

}  // namespace ms
