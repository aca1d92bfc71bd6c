#include "lists/VariableGrid.h"

#include <QAction>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QImageReader>
#include <QMenu>
#include <QSignalBlocker>

#include "app/Prompter.h"
#include "app/SettingsFile.h"
#include "decode/Decode.h"
#include "decode/RecordNaming.h"
#include "lists/GridColumns.h"
#include "lists/GridDelegates.h"
#include "lists/RowTexts.h"
#include "lists/SlaveListOps.h"
#include "lists/VariableGridView.h"
#include "netops/SlaveLookup.h"
#include "project/RecordEdits.h"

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

}  // namespace

VariableGrid::VariableGrid(AppState& state, VariableGridWiring wiring, QObject* parent)
    : QObject(parent),
      state_(state),
      wiring_(std::move(wiring)),
      imageFolder_(wiring_.imageFolder.toStdString()),
      chooser_(defaultPictureChooser) {
    grid_ = new VariableGridView;
    grid_->setObjectName("VariableGrid");
    grid_->setColumnCount(kVarColumnCount);
    QStringList headers;
    for (const auto& col : kVariableColumns) headers << QString::fromLatin1(col.header);
    grid_->setHeaderLabels(headers);
    for (int c = 0; c < kVarColumnCount; ++c) grid_->setColumnWidth(c, kVariableColumns[c].width);
    grid_->setIndentation(12);
    grid_->setItemDelegate(new VariableGridDelegate(grid_));
    grid_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                           QAbstractItemView::AnyKeyPressed);
    grid_->setStyleSheet(QStringLiteral("QTreeView { gridline-color: silver; }"));
    connect(grid_, &QTreeWidget::itemChanged, this, &VariableGrid::cellEdited);
    connect(grid_, &QTreeWidget::itemDoubleClicked, this, &VariableGrid::cellDoubleClicked);
    setupColumns();
}

QTreeWidget* VariableGrid::widget() const { return grid_; }

void VariableGrid::setupColumns() {
    QHeaderView* header = grid_->header();
    header->setSectionsMovable(true);
    header->setFirstSectionMovable(false);
    // The first column stays in place (it is drawn fixed over the grid): nothing goes
    // in front of it either.
    connect(header, &QHeaderView::sectionMoved, this, [header] {
        if (header->visualIndex(kVarNumber) != 0) header->moveSection(header->visualIndex(kVarNumber), 0);
    });
    columnMenu_ = new QMenu(grid_);
    columnMenu_->setObjectName("VariableGridColumns");
    for (int c = kVarNumber + 1; c < kVarColumnCount; ++c) {
        QAction* shown = columnMenu_->addAction(QString::fromLatin1(kVariableColumns[c].header).trimmed());
        shown->setObjectName(QStringLiteral("ShowColumn%1").arg(c));
        shown->setCheckable(true);
        shown->setChecked(true);
        connect(shown, &QAction::toggled, this, [this, c](bool on) { grid_->setColumnHidden(c, !on); });
    }
    header->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(header, &QHeaderView::customContextMenuRequested, this, [this, header](const QPoint& at) {
        for (QAction* a : columnMenu_->actions()) {
            const int c = a->objectName().mid(10).toInt();
            const QSignalBlocker quiet(a);
            a->setChecked(!grid_->isColumnHidden(c));
        }
        columnMenu_->popup(header->mapToGlobal(at));
    });
    defaultColumnLayout();
    restoreColumnLayout();
}

void VariableGrid::defaultColumnLayout() {
    QHeaderView* header = grid_->header();
    // What the user reads first: the value in its engineering unit next to the quantity.
    header->moveSection(header->visualIndex(kVarValue), header->visualIndex(kVarDimension) + 1);
    header->moveSection(header->visualIndex(kVarValueUnit), header->visualIndex(kVarValue) + 1);
}

void VariableGrid::saveColumnLayout() const {
    if (wiring_.settingsFile.isEmpty() || !grid_) return;
    const QByteArray layout = grid_->header()->saveState();
    WriteIniValue(wiring_.settingsFile, QStringLiteral("Layout"), QStringLiteral("VariableGridColumns"),
                  QString::fromLatin1(layout.toBase64()));
}

void VariableGrid::restoreColumnLayout() {
    if (wiring_.settingsFile.isEmpty()) return;
    const QString text =
        ReadIniValue(wiring_.settingsFile, QStringLiteral("Layout"), QStringLiteral("VariableGridColumns"));
    if (text.isEmpty()) return;
    QHeaderView* header = grid_->header();
    const QByteArray before = header->saveState();
    // A layout of another column set, or garbage, leaves the default one.
    if (!header->restoreState(QByteArray::fromBase64(text.toLatin1())) ||
        header->count() != kVarColumnCount) {
        header->restoreState(before);
        return;
    }
    if (header->visualIndex(kVarNumber) != 0) header->moveSection(header->visualIndex(kVarNumber), 0);
    grid_->setColumnHidden(kVarNumber, false);
}

void VariableGrid::show(std::vector<TSlaveM_bus>& list, int last) {
    rebuilding_ = true;
    pictures_.clear();
    grid_->clear();
    QList<QTreeWidgetItem*> nodes;
    for (int j = 0; j <= last; ++j)
        for (int r = 0; r < static_cast<int>(list[j].Variables.size()); ++r)
            nodes << makeNode(list, j, r);
    grid_->addTopLevelItems(nodes);
    grid_->collapseAll();
    pictures_.clear();
    rebuilding_ = false;
}

void VariableGrid::blank() {
    const bool was = std::exchange(rebuilding_, true);
    grid_->clear();
    rebuilding_ = was;
}

QTreeWidgetItem* VariableGrid::makeNode(std::vector<TSlaveM_bus>& list, int j, int r) {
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
    if (!vif.dimensionCell.empty()) {
        node->setText(kVarDimension, QString::fromStdString(vif.dimensionCell));
        node->setText(kVarFunction, QString::fromStdString(vif.functionCell));
    } else {
        node->setText(kVarType, QString::fromStdString(vif.quantity));
        node->setText(kVarScale, QString::fromStdString(vif.scale));
    }
    node->setText(kVarDescription, QString::fromStdString(FillInDescription(rec, vif)));

    const std::string icon = DefaultIconPath(vif, imageFolder_);
    if (!icon.empty() && showPicture(node, QString::fromStdString(icon))) rec.icon = icon;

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

QPixmap VariableGrid::picture(const QString& path) {
    auto it = pictures_.constFind(path);
    if (it != pictures_.constEnd()) return *it;
    QPixmap pixmap;
    if (QFileInfo(path).isFile()) pixmap = QPixmap::fromImage(QImageReader(path).read());
    pictures_.insert(path, pixmap);
    return pixmap;
}

bool VariableGrid::showPicture(QTreeWidgetItem* item, const QString& path) {
    const QPixmap pixmap = picture(path);
    if (pixmap.isNull()) return false;
    item->setData(kVarIcon, Qt::DecorationRole, pixmap);
    return true;
}

QTreeWidgetItem* VariableGrid::row(int n) const {
    if (n < 1) return nullptr;
    QTreeWidgetItem* node = grid_->topLevelItem((n - 1) / 3);
    if (!node) return nullptr;
    const int part = (n - 1) % 3;
    return part == 0 ? node : node->child(part - 1);
}

int VariableGrid::slaveOfRow(const QTreeWidgetItem* item) const {
    // Only a record's main row names a slave; its caption and byte rows hold bytes.
    if (!item || item->parent()) return -1;
    return SlaveOfRow(state_.activeList(), item->data(kVarNumber, kSlaveIndexRole).toInt(),
                      CellNumber(item->text(kVarAddress)));
}

int VariableGrid::recordOfRow(const QTreeWidgetItem* item) const {
    const int slave = slaveOfRow(item);
    if (slave < 0) return -1;
    const int record = CellNumber(item->text(kVarNumber)) - 1;
    const auto& records = state_.activeList()[slave].Variables;
    return record >= 0 && record < static_cast<int>(records.size()) ? record : -1;
}

void VariableGrid::cellEdited(QTreeWidgetItem* item, int column) {
    if (rebuilding_ || column != kVarDescription) return;
    SetRecordDescription(state_, slaveOfRow(item), recordOfRow(item),
                         item->text(kVarDescription).toStdString());
}

void VariableGrid::cellDoubleClicked(QTreeWidgetItem* item, int column) {
    if (column != kVarIcon) return;
    const int slave = slaveOfRow(item);
    const int record = recordOfRow(item);
    if (slave < 0 || record < 0) return;

    const QString path = chooser_ ? chooser_(grid_, wiring_.programFolder) : QString();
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
    SetRecordIcon(state_, slave, record, file.absoluteFilePath().toStdString());
}

}  // namespace ms
