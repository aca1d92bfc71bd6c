#include "lists/SlaveListsView.h"

#include <QAction>
#include <QLabel>
#include <QLayout>
#include <QSplitter>
#include <QTableWidget>
#include <QTreeWidget>
#include <algorithm>

#include "app/MenuEntries.h"
#include "app/Prompter.h"
#include "lists/SlaveListOps.h"

namespace ms {
namespace {

void putInto(QWidget* holder, QWidget* grid) {
    if (!holder) return;
    if (!holder->layout()) new QVBoxLayout(holder);
    holder->layout()->addWidget(grid);
}

VariableGridWiring variableWiring(const ListsWiring& w) {
    return {w.programFolder, w.imageFolder, w.settingsFile, w.prompter};
}

}  // namespace

SlaveListsView::SlaveListsView(AppState& state, ListsWiring wiring, QObject* parent)
    : QObject(parent),
      state_(state),
      wiring_(std::move(wiring)),
      slaves_(state, wiring_.slavePopup),
      variables_(state, variableWiring(wiring_)) {
    setObjectName("SlaveListsView");
    putInto(wiring_.slaveHolder, slaves_.widget());
    putInto(wiring_.variableHolder, variables_.widget());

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

void SlaveListsView::ShowSlaves(std::vector<TSlaveM_bus>& list, int last) {
    last = std::min(last, static_cast<int>(list.size()) - 1);
    variables_.blank();
    setLabel(Label::LabelNumslave, "Num.Slave " + QString::number(state_.NumberOfSlaves));
    slaves_.show(list, last);
    variables_.show(list, last);
    if (state_.SelectedSlaveRow > last + 1) state_.SelectedSlaveRow = -1;
}

void SlaveListsView::BlankGrids() {
    slaves_.blank();
    variables_.blank();
}

void SlaveListsView::InsertSlave() {
    auto& target = state_.SlaveList.empty() ? state_.ProjectSlaveList : state_.SlaveList;
    const bool wasEmpty = !anySlave();
    target.push_back(NewInsertedSlave(target));
    slaves_.showInserted(static_cast<int>(target.size()) - 1, target.back());
    state_.projectSaved = false;

    if (wasEmpty) enableEntries(kListEditEntries, true);
    if (state_.connected) enableEntries(kSlaveCommandEntries, true);
}

void SlaveListsView::DeleteSlave() {
    if (!anySlave() || state_.SelectedSlaveRow <= 0) return;
    const int row = state_.SelectedSlaveRow;
    slaves_.showRow(row - 1);
    const int slave = slaves_.slaveOfRow(row);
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
    state_.projectSaved = false;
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
    state_.projectSaved = false;
    setLabel(Label::LabelNumslave, "Num.Slave 0");
    setLabel(Label::slavefound, "--");
    enableEntries({"Insert Slave"}, true);
    enableEntries(kListEditEntries + kSlaveCommandEntries, false);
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
