#include "ListsFixture.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include "decode/Decode.h"

namespace ms::test {

const char* const kGwfFrame =
    "68 1B 1B 68 08 01 72 07 20 18 00 E6 1E 35 07 4C 00 00 00 0C 78 07 20 18 00 0C 16 69 02 00 "
    "00 96 16";

TSlaveM_bus DecodeHexFrame(const char* hex, std::uint8_t baud, std::uint8_t parity) {
    const QByteArray bytes = QByteArray::fromHex(QByteArray(hex).replace(' ', ""));
    TSlaveM_bus slave;
    RecordDecoderState decoder;
    DecodeSlaveHeader(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                      static_cast<std::size_t>(bytes.size()), slave, baud, parity, true, decoder);
    return slave;
}

TstrutturaDato Record(std::uint8_t vif, int storage, int tariff, int unit, const char* dif) {
    TstrutturaDato r;
    r.DIF = dif;
    r.VIF = vif;
    r.vifvalue = vif & 0x7F;
    r.storage_number = storage;
    r.tarif = static_cast<std::uint16_t>(tariff);
    r.device = static_cast<std::uint16_t>(unit);
    r.descdim = "32 Bit Integer";
    r.totdati = "01020304";
    r.dato_A = 0x04030201;
    return r;
}

ListsTest::ListsTest() : window(std::make_unique<QWidget>()) {
    auto* layout = new QVBoxLayout(window.get());
    auto* slaveHolder = new QWidget;
    auto* variableHolder = new QWidget;
    layout->addWidget(slaveHolder);
    layout->addWidget(variableHolder);
    for (const char* caption :
         {"Insert Slave", "Delete Slave", "Clear List", "Export Configuration Document",
          "Read Slave by Primary Address", "Read Slave by Secondary Address", "Change BaudRate...",
          "Set Primary Address via Identification Number",
          "Set Identification Number via Primary Address", "Send SND_NKE to Address",
          "Send SND_NKE to all", "Send Application Reset to Address", "Send Application Reset to all"}) {
        auto* a = new QAction(caption, window.get());
        a->setObjectName(caption);
        actions.insert(caption, a);
    }
    for (Label l : {Label::LabelNumslave, Label::slavefound, Label::Labelscan2})
        labels.insert(static_cast<int>(l), new QLabel(window.get()));

    ListsWiring wiring;
    wiring.programFolder = programDir.path();
    wiring.imageFolder = programDir.path() + "/image";
    wiring.slaveHolder = slaveHolder;
    wiring.variableHolder = variableHolder;
    wiring.prompter = [this]() -> Prompter& { return prompter; };
    wiring.action = [this](const QString& caption) { return actions.value(caption); };
    wiring.label = [this](Label l) { return labels.value(static_cast<int>(l)); };
    view = new SlaveListsView(state, std::move(wiring), window.get());
    window->show();
}

ListsTest::~ListsTest() = default;

QString ListsTest::slaveCell(int gridRow, int column) const {
    const QTableWidgetItem* item = slaves()->item(gridRow, column);
    return item ? item->text() : QString();
}

QWidget* OpenEditor(QAbstractItemView* grid) {
    for (QWidget* w : grid->viewport()->findChildren<QWidget*>())
        if ((qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w)) && w->isVisible()) return w;
    return nullptr;
}

namespace {

void typeAndCommit(QAbstractItemView* grid, const QString& text) {
    QWidget* editor = OpenEditor(grid);
    ASSERT_NE(editor, nullptr) << "no editor opened";
    if (auto* line = qobject_cast<QLineEdit*>(editor)) {
        line->selectAll();
        QTest::keyClicks(line, text);
    } else if (auto* box = qobject_cast<QComboBox*>(editor)) {
        box->setCurrentText(text);
    }
    QTest::keyClick(editor, Qt::Key_Return);
    QApplication::processEvents();  // the delegate commits on a queued call
}

}  // namespace

void ListsTest::typeInto(int gridRow, int column, const QString& text) {
    slaves()->setFocus();
    slaves()->setCurrentCell(gridRow, column);
    slaves()->editItem(slaves()->item(gridRow, column));
    typeAndCommit(slaves(), text);
}

void ListsTest::typeInto(QTreeWidgetItem* item, int column, const QString& text) {
    vars()->setFocus();
    vars()->setCurrentItem(item, column);
    vars()->editItem(item, column);
    typeAndCommit(vars(), text);
}

void ListsTest::showProject(std::vector<TSlaveM_bus> slaves) {
    state.ProjectSlaveList = std::move(slaves);
    state.NumberOfSlaves = static_cast<int>(state.ProjectSlaveList.size());
    view->ShowSlaves(state.ProjectSlaveList, static_cast<int>(state.ProjectSlaveList.size()) - 1);
}

}  // namespace ms::test
