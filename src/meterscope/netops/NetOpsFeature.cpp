#include "netops/NetOpsFeature.h"

#include <QAction>
#include <QComboBox>
#include <QSignalBlocker>
#include <QTableWidget>

#include "app/FormMain.h"
#include "app/MenuEntries.h"
#include "lists/GridColumns.h"
#include "lists/SlaveListsView.h"
#include "netops/ReadSlave.h"
#include "netops/ScanPrimary.h"
#include "netops/ScanSecondary.h"

namespace ms {
namespace {

// Entries that make sense once a slave list exists.
void ShowList(TFormMain& window, std::vector<TSlaveM_bus>& list) {
    // The second argument is the index of the last slave: three slaves give 2, an empty list gives
    // -1.
    if (auto* lists = window.feature<SlaveListsView>())
        lists->ShowSlaves(list, static_cast<int>(list.size()) - 1);
}

}  // namespace

NetOpsFeature::NetOpsFeature(TFormMain& window) : QObject(&window), window_(window) {
    const auto hook = [this, &window](const char* caption, void (NetOpsFeature::*handler)()) {
        if (QAction* action = window.action(QString::fromLatin1(caption)))
            connect(action, &QAction::triggered, this, handler);
    };
    hook("Scan by Primary Address", &NetOpsFeature::SearchAddress1Click);
    hook("Scan by Secondary Address", &NetOpsFeature::SearchSecondary1Click);
    hook("Read Slave by Primary Address", &NetOpsFeature::ReadPrimary1Click);
    hook("Read Slave by Secondary Address", &NetOpsFeature::ReadSecondary1Click);
}

void NetOpsFeature::SearchAddress1Click() { afterScan(ScanByPrimaryAddress(window_.bus())); }

void NetOpsFeature::SearchSecondary1Click() { afterScan(ScanBySecondaryAddress(window_.bus())); }

void NetOpsFeature::ReadPrimary1Click() { readSelected(false); }

void NetOpsFeature::ReadSecondary1Click() { readSelected(true); }

void NetOpsFeature::afterScan(const ScanOutcome& outcome) {
    // An operation that did not run leaves grid and menus as they were.
    if (!outcome.ran || window_.closed()) return;
    if (outcome.taken) ShowList(window_, window_.state().SlaveList);
    if (QAction* exportEntry = window_.action("Export Configuration Document"))
        exportEntry->setEnabled(outcome.listsHoldSlaves);
    // Unlike the export entry, which is also switched off when the lists hold no slaves, these
    // entries are only ever switched on here.
    if (outcome.listsHoldSlaves) EnableSlaveEntries(window_);
}

void EnableSlaveEntries(TFormMain& window) {
    for (const QString& caption : kListEditEntries)
        if (QAction* entry = window.action(caption)) entry->setEnabled(true);
    // Editing the list needs no connection, but the slave commands do, so without one they keep
    // their present state.
    if (!window.state().connected) return;
    for (const QString& caption : kSlaveCommandEntries)
        if (QAction* entry = window.action(caption)) entry->setEnabled(true);
}

void NetOpsFeature::readSelected(bool bySecondary) {
    auto* lists = window_.feature<SlaveListsView>();
    if (!lists) return;
    const std::optional<SlaveGrid::SelectedRow> selected = lists->slaves().selectedRow();
    if (!selected) return;
    const int gridRow = selected->gridRow;
    const std::string& cell = selected->primaryCell;

    Bus& bus = window_.bus();
    const ReadOutcome outcome =
        bySecondary ? ReadSlaveBySecondaryAddress(bus, cell) : ReadSlaveByPrimaryAddress(bus, cell);
    if (outcome.snifferEnded) window_.gapSelector()->setVisible(false);
    if (window_.closed()) return;
    // Only the grid shows the padded number; the list takes it with a successful read.
    if (outcome.secondaryCell) lists->slaves().showCellText(gridRow, kSlaveSecondary, *outcome.secondaryCell);
    if (outcome.taken) ShowList(window_, window_.state().activeList());
}

}  // namespace ms
