// Puts the two grids into the main window and connects them to its entries.
#include <QLabel>

#include "app/FormMain.h"
#include "lists/SlaveListsView.h"

namespace ms {

SlaveListsView* SlaveListsView::install(TFormMain& window) {
    ListsWiring wiring;
    wiring.programFolder = window.paths().programFolder;
    wiring.slaveHolder = window.slaveGridHolder();
    wiring.variableHolder = window.variableGridHolder();
    wiring.slavePopup = window.slavePopup();
    wiring.splitter = window.splitter();
    wiring.prompter = [&window]() -> Prompter& { return window.prompter(); };
    wiring.action = [&window](const QString& caption) { return window.action(caption); };
    wiring.label = [&window](Label which) { return window.label(which); };
    auto* view = new SlaveListsView(window.state(), std::move(wiring), &window);
    window.addFeature(view);
    return view;
}

}  // namespace ms
