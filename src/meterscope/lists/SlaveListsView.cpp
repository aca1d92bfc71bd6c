#include "lists/SlaveListsView.h"

#include <QAction>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QImageReader>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTableWidget>
#include <QTreeWidget>
#include <algorithm>

#include "app/SettingsFile.h"
#include "app/MenuEntries.h"
#include "app/Prompter.h"
#include "decode/Decode.h"
#include "lists/GridColumns.h"
#include "lists/GridDelegates.h"
#include "lists/RowTexts.h"
#include "lists/SlaveListOps.h"
#include "lists/VariableGridView.h"
#include "netops/SlaveLookup.h"

namespace ms {
namespace {


const QColor kSilver(0xC0, 0xC0, 0xC0);
const QColor kNavy(0x00, 0x00, 0x80);
constexpr int kSlaveIndexRole = Qt::UserRole + 1;

QString defaultPictureChooser(QWidget* parent, const QString& folder) {
    return QFileDialog::getOpenFileName(parent, QStringLiteral("Open"), folder,
                                        QStringLiteral("Pictures (*.bmp *.png *.jpg *.jpeg *.gif *.ico);;"
                                                       "All files (*)"));
}

void putInto(QWidget* holder, QWidget* grid) {
    if (!holder) return;
    if (!holder->layout()) new QVBoxLayout(holder);
    holder->layout()->addWidget(grid);
}

}  // namespace

SlaveListsView::SlaveListsView(AppState& state, ListsWiring wiring, QObject* parent)
    : QObject(parent), state_(state), wiring_(std::move(wiring)), chooser_(defaultPictureChooser) {
    setObjectName("SlaveListsView");
    buildSlaveGrid();
    buildVariableGrid();

    const std::pair<const char*, void (SlaveListsView::*)()> entries[] = {
        {"Insert Slave", &SlaveListsView::InsertSlave},
        {"Delete Slave", &SlaveListsView::DeleteSlave},
        {"Clear List", &SlaveListsView::ClearList},
    };
    for (const auto& [caption, handler] : entries)
        if (QAction* a = wiring_.action ? wiring_.action(caption) : nullptr)
            connect(a, &QAction::triggered, this, handler);

    if (wiring_.splitter)
        connect(wiring_.splitter, &QSplitter::splitterMoved, this,
                [this] { ApplyUpperPanelRule(*wiring_.splitter); });
}

void SlaveListsView::buildSlaveGrid() {
    slavegrid_ = new QTableWidget(1, kSlaveColumnCount);
    slavegrid_->setObjectName("slavegrid");
    slavegrid_->setItemDelegate(new SlaveGridDelegate(slavegrid_));
    slavegrid_->verticalHeader()->hide();
    slavegrid_->verticalHeader()->setDefaultSectionSize(kRowHeight);
    slavegrid_->setFixedHeight(120);
    slavegrid_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                QAbstractItemView::AnyKeyPressed);
    for (int c = 0; c < kSlaveColumnCount; ++c) {
        slavegrid_->setHorizontalHeaderItem(c, new QTableWidgetItem(kSlaveColumns[c].header));
        slavegrid_->setColumnWidth(c, kSlaveColumns[c].width);
    }
    clearSlaveGrid(1);
    if (wiring_.slavePopup) {
        slavegrid_->setContextMenuPolicy(Qt::CustomContextMenu);
        slavegrid_->viewport()->installEventFilter(this);
        connect(slavegrid_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
            // The pop-up's entries act on the row that was under the pointer.
            const int row = popupRow_ >= 0 ? popupRow_ : slavegrid_->rowAt(at.y());
            popupRow_ = -1;
            if (row >= 0) selectRowInPlace(row, slavegrid_->columnAt(at.x()));
            wiring_.slavePopup->popup(slavegrid_->viewport()->mapToGlobal(at));
        });
    }
    connect(slavegrid_, &QTableWidget::currentCellChanged, this,
            [this](int row) { slavegridSelectCell(row); });
    connect(slavegrid_, &QTableWidget::itemChanged, this, &SlaveListsView::slavegridCanEditCell);
    putInto(wiring_.slaveHolder, slavegrid_);
}

void SlaveListsView::buildVariableGrid() {
    VariableGrid_ = new VariableGridView;
    VariableGrid_->setObjectName("VariableGrid");
    VariableGrid_->setColumnCount(kVarColumnCount);
    QStringList headers;
    for (const auto& col : kVariableColumns) headers << QString::fromLatin1(col.header);
    VariableGrid_->setHeaderLabels(headers);
    for (int c = 0; c < kVarColumnCount; ++c) VariableGrid_->setColumnWidth(c, kVariableColumns[c].width);
    VariableGrid_->setIndentation(12);
    VariableGrid_->setItemDelegate(new VariableGridDelegate(VariableGrid_));
    VariableGrid_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                   QAbstractItemView::AnyKeyPressed);
    VariableGrid_->setStyleSheet(QStringLiteral("QTreeView { gridline-color: silver; }"));
    connect(VariableGrid_, &QTreeWidget::itemChanged, this, &SlaveListsView::VariableGridCanEditCell);
    connect(VariableGrid_, &QTreeWidget::itemDoubleClicked, this, &SlaveListsView::VariableGridDblClick);
    putInto(wiring_.variableHolder, VariableGrid_);
    setupVariableColumns();
}

void SlaveListsView::setupVariableColumns() {
    QHeaderView* header = VariableGrid_->header();
    header->setSectionsMovable(true);
    header->setFirstSectionMovable(false);
    // The first column stays in place (it is drawn fixed over the grid): nothing goes
    // in front of it either.
    connect(header, &QHeaderView::sectionMoved, this, [header] {
        if (header->visualIndex(kVarNumber) != 0) header->moveSection(header->visualIndex(kVarNumber), 0);
    });
    columnMenu_ = new QMenu(VariableGrid_);
    columnMenu_->setObjectName("VariableGridColumns");
    for (int c = kVarNumber + 1; c < kVarColumnCount; ++c) {
        QAction* shown = columnMenu_->addAction(QString::fromLatin1(kVariableColumns[c].header).trimmed());
        shown->setObjectName(QStringLiteral("ShowColumn%1").arg(c));
        shown->setCheckable(true);
        shown->setChecked(true);
        connect(shown, &QAction::toggled, this, [this, c](bool on) { VariableGrid_->setColumnHidden(c, !on); });
    }
    header->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(header, &QHeaderView::customContextMenuRequested, this, [this, header](const QPoint& at) {
        for (QAction* a : columnMenu_->actions()) {
            const int c = a->objectName().mid(10).toInt();
            const QSignalBlocker quiet(a);
            a->setChecked(!VariableGrid_->isColumnHidden(c));
        }
        columnMenu_->popup(header->mapToGlobal(at));
    });
    defaultColumnLayout();
    restoreColumnLayout();
}

void SlaveListsView::defaultColumnLayout() {
    QHeaderView* header = VariableGrid_->header();
    // What the user reads first: the value in its engineering unit next to the quantity.
    header->moveSection(header->visualIndex(kVarValue), header->visualIndex(kVarDimension) + 1);
    header->moveSection(header->visualIndex(kVarValueUnit), header->visualIndex(kVarValue) + 1);
}

void SlaveListsView::saveColumnLayout() const {
    if (wiring_.settingsFile.isEmpty() || !VariableGrid_) return;
    const QByteArray layout = VariableGrid_->header()->saveState();
    WriteIniValue(wiring_.settingsFile, QStringLiteral("Layout"), QStringLiteral("VariableGridColumns"),
                  QString::fromLatin1(layout.toBase64()));
}

void SlaveListsView::restoreColumnLayout() {
    if (wiring_.settingsFile.isEmpty()) return;
    const QString text =
        ReadIniValue(wiring_.settingsFile, QStringLiteral("Layout"), QStringLiteral("VariableGridColumns"));
    if (text.isEmpty()) return;
    QHeaderView* header = VariableGrid_->header();
    const QByteArray before = header->saveState();
    // A layout of another column set, or garbage, leaves the default one.
    if (!header->restoreState(QByteArray::fromBase64(text.toLatin1())) ||
        header->count() != kVarColumnCount) {
        header->restoreState(before);
        return;
    }
    if (header->visualIndex(kVarNumber) != 0) header->moveSection(header->visualIndex(kVarNumber), 0);
    VariableGrid_->setColumnHidden(kVarNumber, false);
}

void SlaveListsView::clearSlaveGrid(int rows) {
    const bool was = std::exchange(rebuilding_, true);
    slavegrid_->clearContents();
    slavegrid_->setRowCount(rows);
    for (int r = 0; r < rows; ++r) writeSlaveRow(r, {});
    rebuilding_ = was;
}

void SlaveListsView::writeSlaveRow(int gridRow, const std::array<QString, 9>& texts) {
    for (int c = 0; c < kSlaveColumnCount; ++c) {
        auto* item = new QTableWidgetItem(texts[c]);
        if (c == kSlaveVersion || c == kSlaveMedium || c == kSlaveStatus)
            item->setFlags(item->flags() & ~Qt::ItemIsEditable);
        slavegrid_->setItem(gridRow, c, item);
    }
}

void SlaveListsView::ShowSlaves(std::vector<TSlaveM_bus>& list, int last) {
    last = std::min(last, static_cast<int>(list.size()) - 1);
    rebuilding_ = true;
    pictures_.clear();

    VariableGrid_->clear();
    setLabel(Label::LabelNumslave, "Num.Slave " + QString::number(state_.NumberOfSlaves));

    clearSlaveGrid(std::max(last + 1, 1));
    slavegrid_->setUpdatesEnabled(false);
    for (int j = 0; j <= last; ++j) {
        writeSlaveRow(j, SlaveRowTexts(list[j], SlaveRowStyle::Decoded));
        // How the meter's last telegram was secured, when it was not plain.
        const QString security = QString::fromStdString(list[j].securityText);
        if (!security.isEmpty())
            for (int c = 0; c < kSlaveColumnCount; ++c)
                if (QTableWidgetItem* item = slavegrid_->item(j, c)) item->setToolTip(security);
    }
    slavegrid_->setUpdatesEnabled(true);

    QList<QTreeWidgetItem*> nodes;
    for (int j = 0; j <= last; ++j)
        for (int r = 0; r < static_cast<int>(list[j].Variables.size()); ++r)
            nodes << makeNode(list, j, r);
    VariableGrid_->addTopLevelItems(nodes);
    VariableGrid_->collapseAll();

    if (state_.SelectedSlaveRow > last + 1) state_.SelectedSlaveRow = -1;
    pictures_.clear();
    rebuilding_ = false;
}

QTreeWidgetItem* SlaveListsView::makeNode(std::vector<TSlaveM_bus>& list, int j, int r) {
    const TSlaveM_bus& slave = list[j];
    TstrutturaDato& rec = list[j].Variables[r];
    auto* node = new QTreeWidgetItem;
    node->setFlags(node->flags() | Qt::ItemIsEditable);
    node->setData(kVarNumber, kSlaveIndexRole, j);
    node->setText(kVarNumber, QString::number(r + 1));
    node->setText(kVarDate, QString::fromStdString(rec.datagiorno));
    node->setText(kVarTime, QString::fromStdString(rec.tempo));
    node->setText(kVarAddress, QString::number(slave.Primary_Addresss));
    node->setText(kVarId, QString::fromStdString(slave.Secondary_Addresss));
    node->setText(kVarManufacturer, QString::fromStdString(ManufacturerLetters(slave.Manifacture)));
    node->setText(kVarDimension, QString::fromStdString(rec.descdim));
    node->setText(kVarFunction, FunctionFieldText(rec.function_fild));
    node->setText(kVarStorage, QString::number(rec.storage_number));
    node->setText(kVarTariff, QString::number(rec.tarif));
    node->setText(kVarUnit, QString::number(rec.device));
    node->setText(kVarData, DataCellText(rec.dato_A, rec.dato_B));
    node->setText(kVarDescription, QString::fromStdString(rec.Description));
    const RecordValue value = DecodeValue(rec);
    node->setText(kVarValue, ValueCellText(value, QLocale()));
    node->setText(kVarValueUnit, QString::fromStdString(value.unit));

    if (!rec.icon.empty()) showPicture(node, QString::fromStdString(rec.icon));
    if (slave.decrypted) {
        // Records that came encrypted: marked in the number column (not in any file).
        node->setToolTip(kVarNumber, QString::fromStdString(slave.securityText));
        node->setData(kVarNumber, kDecryptedRole, true);
    }

    const VifDescription vif = DescribeVif(rec);
    if (rec.casovif == 102) {
        node->setText(kVarDimension, "Manufacturer Specific");
        node->setText(kVarFunction, "-");
    } else {
        node->setText(kVarType, QString::fromStdString(vif.quantity));
        node->setText(kVarScale, QString::fromStdString(vif.scale));
    }

    if (!KeepsEmptyDescription(rec.DIF)) {
        if (node->text(kVarDescription).isEmpty())
            node->setText(kVarDescription,
                          GeneratedDescription(node->text(kVarType), node->text(kVarUnit),
                                               node->text(kVarStorage), node->text(kVarTariff)));
        rec.Description = node->text(kVarDescription).toStdString();
    }

    if (!vif.icon.empty()) {
        const QString path = wiring_.imageFolder + "/" + QString::fromStdString(vif.icon);
        if (showPicture(node, path)) rec.icon = path.toStdString();
    }

    auto* captions = new QTreeWidgetItem(node);
    auto* bytes = new QTreeWidgetItem(node);
    const QString byteTexts[] = {QString::fromStdString(rec.DIF), QString::fromStdString(rec.DIFE),
                                 "$" + QString::number(rec.VIF, 16).toUpper().rightJustified(2, '0'),
                                 QString::fromStdString(rec.VIFE), QString::fromStdString(rec.totdati)};
    for (int k = 0; k < 5; ++k) {
        const int c = kByteRowFirstColumn + k;
        captions->setText(c, QString::fromLatin1(kByteRowCaptions[k]));
        captions->setBackground(c, kSilver);
        bytes->setText(c, byteTexts[k]);
        bytes->setForeground(c, kNavy);
    }
    return node;
}

QPixmap SlaveListsView::picture(const QString& path) {
    auto it = pictures_.constFind(path);
    if (it != pictures_.constEnd()) return *it;
    QPixmap pixmap;
    if (QFileInfo(path).isFile()) pixmap = QPixmap::fromImage(QImageReader(path).read());
    pictures_.insert(path, pixmap);
    return pixmap;
}

bool SlaveListsView::showPicture(QTreeWidgetItem* item, const QString& path) {
    const QPixmap pixmap = picture(path);
    if (pixmap.isNull()) return false;
    item->setData(kVarIcon, Qt::DecorationRole, pixmap);
    return true;
}

int SlaveListsView::resolveSlave(int hint, int address) const {
    return SlaveOfRow(state_.activeList(), hint, address);
}

int SlaveListsView::slaveOfSlaveRow(int row) const {
    if (row < 1 || row > slavegrid_->rowCount()) return -1;
    const QTableWidgetItem* cell = slavegrid_->item(row - 1, kSlavePrimary);
    return resolveSlave(row - 1, CellNumber(cell ? cell->text() : QString()));
}

QTreeWidgetItem* SlaveListsView::variableRow(int row) const {
    if (row < 1) return nullptr;
    QTreeWidgetItem* node = VariableGrid_->topLevelItem((row - 1) / 3);
    if (!node) return nullptr;
    const int part = (row - 1) % 3;
    return part == 0 ? node : node->child(part - 1);
}

int SlaveListsView::slaveOfVariableRow(const QTreeWidgetItem* item) const {
    // Only a record's main row names a slave; its caption and byte rows hold bytes.
    if (!item || item->parent()) return -1;
    return resolveSlave(item->data(kVarNumber, kSlaveIndexRole).toInt(), CellNumber(item->text(kVarAddress)));
}

int SlaveListsView::recordOfVariableRow(const QTreeWidgetItem* item) const {
    const int slave = slaveOfVariableRow(item);
    if (slave < 0) return -1;
    const int record = CellNumber(item->text(kVarNumber)) - 1;
    const auto& records = state_.activeList()[slave].Variables;
    return record >= 0 && record < static_cast<int>(records.size()) ? record : -1;
}

bool SlaveListsView::eventFilter(QObject* watched, QEvent* event) {
    // A right press selects the row under the pointer and keeps the list where it is: the
    // view itself would scroll a partly visible row into view a moment later, under the
    // open pop-up, so that the pointer no longer shows the row its entries act on.
    if (slavegrid_ && watched == slavegrid_->viewport() &&
        event->type() == QEvent::MouseButtonPress) {
        const auto* press = static_cast<QMouseEvent*>(event);
        if (press->button() == Qt::RightButton) {
            const QPoint at = press->position().toPoint();
            popupRow_ = slavegrid_->rowAt(at.y());
            if (popupRow_ >= 0) selectRowInPlace(popupRow_, slavegrid_->columnAt(at.x()));
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

void SlaveListsView::selectRowInPlace(int row, int column) {
    const bool autoScroll = slavegrid_->hasAutoScroll();
    slavegrid_->setAutoScroll(false);
    slavegrid_->setCurrentCell(row, std::max(column, 0), QItemSelectionModel::ClearAndSelect);
    slavegrid_->setAutoScroll(autoScroll);
}

void SlaveListsView::slavegridSelectCell(int row) {
    if (rebuilding_) return;
    state_.SelectedSlaveRow = row >= 0 && anySlave() ? row + 1 : -1;
}

void SlaveListsView::slavegridCanEditCell(QTableWidgetItem* item) {
    if (rebuilding_ || !anySlave()) return;
    auto& list = state_.activeList();
    const int row = item->row() + 1;
    const int column = item->column();
    const int slave = column == kSlaveDescription ? slaveOfSlaveRow(row) : row - 1;
    if (slave < 0 || slave >= static_cast<int>(list.size())) return;
    TSlaveM_bus& s = list[slave];

    QString text = item->text();
    switch (column) {
        case kSlavePrimary:
            text.truncate(3);
            s.Primary_Addresss = static_cast<std::uint16_t>(std::clamp(CellNumber(text), 0, 999));
            break;
        case kSlaveSecondary:
            text = text.left(8).rightJustified(8, '0');
            // The number the meter still has, for the commands that send the new one.
            if (!item->data(kIdBeforeEditRole).isValid() && s.Secondary_Addresss != text.toStdString()) {
                const bool was = std::exchange(rebuilding_, true);
                item->setData(kIdBeforeEditRole, QString::fromStdString(s.Secondary_Addresss));
                rebuilding_ = was;
            }
            s.Secondary_Addresss = text.toStdString();
            break;
        case kSlaveManufacturer: s.Manifacture = ManufacturerOfCell(text); break;
        case kSlaveBaud: s.BaudRate = BaudCodeOfCell(text); break;
        case kSlaveParity: s.parity = ParityCodeOfCell(text); break;
        case kSlaveDescription: s.description = text.toStdString(); break;
        default: return;
    }
    if (text != item->text()) {
        rebuilding_ = true;
        item->setText(text);
        rebuilding_ = false;
    }
    markChanged();
}

void SlaveListsView::VariableGridCanEditCell(QTreeWidgetItem* item, int column) {
    if (rebuilding_ || column != kVarDescription || !anySlave()) return;
    const int slave = slaveOfVariableRow(item);
    const int record = recordOfVariableRow(item);
    if (slave < 0 || record < 0) return;
    state_.activeList()[slave].Variables[record].Description = item->text(kVarDescription).toStdString();
    markChanged();
}

void SlaveListsView::VariableGridDblClick(QTreeWidgetItem* item, int column) {
    if (column != kVarIcon || !anySlave()) return;
    const int slave = slaveOfVariableRow(item);
    const int record = recordOfVariableRow(item);
    if (slave < 0 || record < 0) return;

    const QString path = chooser_ ? chooser_(VariableGrid_, wiring_.programFolder) : QString();
    if (path.isEmpty()) return;
    const QFileInfo file(path);
    if (file.size() > kMaxIconBytes) {
        if (wiring_.prompter)
            wiring_.prompter().ask(MessageKind::Error, "Attention! The image must be under 64Kbyte!",
                                   Buttons::Ok);
        return;
    }
    pictures_.remove(path);  // the file may have changed since it was last shown
    if (!showPicture(item, path)) item->setData(kVarIcon, Qt::DecorationRole, QVariant());
    pictures_.clear();
    markChanged();
    state_.activeList()[slave].Variables[record].icon = file.absoluteFilePath().toStdString();
}

void SlaveListsView::InsertSlave() {
    auto& target = state_.SlaveList.empty() ? state_.ProjectSlaveList : state_.SlaveList;
    const bool wasEmpty = !anySlave();
    target.push_back(NewInsertedSlave(target));

    const int gridRow = static_cast<int>(target.size()) - 1;
    rebuilding_ = true;
    slavegrid_->setRowCount(gridRow + 1);
    writeSlaveRow(gridRow, SlaveRowTexts(target.back(), SlaveRowStyle::Inserted));
    rebuilding_ = false;

    slavegrid_->setCurrentCell(gridRow, 0);
    slavegrid_->selectRow(gridRow);
    slavegrid_->scrollToItem(slavegrid_->item(gridRow, 0));
    state_.SelectedSlaveRow = gridRow + 1;
    markChanged();

    if (wasEmpty) enableEntries(kListEditEntries, true);
    if (state_.connected) enableEntries(kSlaveCommandEntries, true);
}

void SlaveListsView::DeleteSlave() {
    if (!anySlave() || state_.SelectedSlaveRow <= 0) return;
    const int row = state_.SelectedSlaveRow;
    if (row <= slavegrid_->rowCount()) {
        slavegrid_->selectRow(row - 1);
        slavegrid_->scrollToItem(slavegrid_->item(row - 1, 0));
    }
    const int slave = slaveOfSlaveRow(row);
    Prompter* ask = wiring_.prompter ? &wiring_.prompter() : nullptr;
    if (slave < 0) {
        if (ask) ask->ask(MessageKind::Plain, "Warning! there are no items to eliminate", Buttons::Ok);
        return;
    }
    if (!ask || ask->ask(MessageKind::Confirmation, "Confirm the deletion of the select item?",
                         Buttons::YesNo) != Answer::Yes)
        return;
    state_.activeList()[slave].Secondary_Addresss = kDeletedMark;
    PurgeDeletedSlaves(state_.activeList());
    auto& shown = state_.activeList();
    ShowSlaves(shown, static_cast<int>(shown.size()) - 1);
    markChanged();
    if (!anySlave()) enableEntries(kListEditEntries + kSlaveCommandEntries, false);
}

void SlaveListsView::ClearList() {
    if (!anySlave()) return;
    if (!wiring_.prompter ||
        wiring_.prompter().ask(MessageKind::Confirmation, "Confirm the deletion of the slave list?",
                               Buttons::YesNo) != Answer::Yes)
        return;
    state_.activeList().clear();
    BlankGrids();

    enableEntries({"Export Configuration Document"}, false);
    state_.SelectedSlaveRow = -1;
    markChanged();
    setLabel(Label::LabelNumslave, "Num.Slave 0");
    setLabel(Label::slavefound, "--");
    enableEntries({"Insert Slave"}, true);
    enableEntries(kListEditEntries + kSlaveCommandEntries, false);
}

std::optional<SlaveListsView::SelectedRow> SlaveListsView::selectedRow() const {
    const int gridRow = state_.SelectedSlaveRow - 1;
    if (gridRow < 0 || gridRow >= slavegrid_->rowCount()) return std::nullopt;
    const QTableWidgetItem* primary = slavegrid_->item(gridRow, kSlavePrimary);
    const QTableWidgetItem* secondary = slavegrid_->item(gridRow, kSlaveSecondary);
    return SelectedRow{gridRow, primary ? primary->text().toStdString() : std::string(),
                       secondary ? secondary->data(kIdBeforeEditRole).toString().toStdString()
                                 : std::string()};
}

void SlaveListsView::forgetIdBeforeEdit(int gridRow) {
    if (QTableWidgetItem* item = slavegrid_->item(gridRow, kSlaveSecondary)) {
        const QSignalBlocker quiet(slavegrid_);
        item->setData(kIdBeforeEditRole, QVariant());
    }
}

void SlaveListsView::showCellText(int gridRow, int column, const std::string& text) {
    if (gridRow < 0 || gridRow >= slavegrid_->rowCount()) return;
    const QSignalBlocker quiet(slavegrid_);
    QTableWidgetItem* item = slavegrid_->item(gridRow, column);
    if (!item) slavegrid_->setItem(gridRow, column, item = new QTableWidgetItem);
    item->setText(QString::fromStdString(text));
}

void SlaveListsView::BlankGrids() {
    clearSlaveGrid(1);
    const bool was = std::exchange(rebuilding_, true);
    VariableGrid_->clear();
    rebuilding_ = was;
}

void SlaveListsView::enableEntries(const QStringList& captions, bool on) {
    if (!wiring_.action) return;
    for (const QString& caption : captions)
        if (QAction* a = wiring_.action(caption)) a->setEnabled(on);
}

void SlaveListsView::setLabel(Label which, const QString& text) {
    if (QLabel* l = wiring_.label ? wiring_.label(which) : nullptr) l->setText(text);
}

void ApplyUpperPanelRule(QSplitter& splitter) {
    QList<int> sizes = splitter.sizes();
    if (sizes.size() < 2 || sizes[0] >= 300 || sizes[0] == 272) return;
    const int total = sizes[0] + sizes[1];
    sizes[0] = 272;
    sizes[1] = std::max(0, total - 272);
    splitter.setSizes(sizes);
}

}  // namespace ms
