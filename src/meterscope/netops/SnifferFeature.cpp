#include "netops/SnifferFeature.h"

#include <QAction>
#include <QComboBox>

#include "app/FormMain.h"
#include "app/MenuEntries.h"
#include "lists/SlaveListsView.h"
#include "netops/Sniffer.h"

namespace ms {
namespace {

constexpr int kDefaultGapMs = 30;

}  // namespace

SnifferFeature::SnifferFeature(TFormMain& window) : QObject(&window), window_(window) {
    if (QAction* action = window.action("SNIFFER Mode"))
        connect(action, &QAction::triggered, this, &SnifferFeature::SNIFFERmodeClick);
}

void SnifferFeature::SNIFFERmodeClick() {
    QComboBox* selector = window_.gapSelector();
    SnifferWindow hooks;
    hooks.showGapSelector = [selector] { selector->setVisible(true); };
    hooks.gapMs = [selector] {
        bool ok = false;
        const int gap = selector->currentText().toInt(&ok);
        return ok ? gap : kDefaultGapMs;
    };
    Bus& bus = window_.bus();
    const bool stored = ListenAsSniffer(bus, hooks);
    // Closing the window ends the sniffer too; then nothing more is shown.
    if (!stored || window_.closed()) return;

    const ScanOutcome outcome = FinishSniffer(bus);
    if (outcome.taken) {
        auto& list = window_.state().SlaveList;
        if (auto* lists = window_.feature<SlaveListsView>())
            lists->ShowSlaves(list, static_cast<int>(list.size()) - 1);
    }
    if (!outcome.listsHoldSlaves) return;
    if (QAction* exportEntry = window_.action("Export Configuration Document"))
        exportEntry->setEnabled(true);
    EnableSlaveEntries(window_);
}

}  // namespace ms
