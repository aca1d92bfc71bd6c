// Puts the two grids into the main window and connects them to its entries.
#include <QFileInfo>
#include <QLabel>

#include "app/FormMain.h"
#include "lists/SlaveListsView.h"

namespace ms {

SlaveListsView* SlaveListsView::install(TFormMain& window) {
    ListsWiring wiring;
    // The dialog starts in the folder that holds the pictures: the program folder when run
    // from a build, the installed data folder otherwise.
    wiring.programFolder = QFileInfo(window.paths().imageFolder).path();
    wiring.imageFolder = window.paths().imageFolder;
    wiring.slaveHolder = window.slaveGridHolder();
    wiring.variableHolder = window.variableGridHolder();
    wiring.slavePopup = window.slavePopup();
    wiring.splitter = window.splitter();
    wiring.settingsFile = window.paths().settingsFile;
    wiring.prompter = [&window]() -> Prompter& { return window.prompter(); };
    wiring.action = [&window](const QString& caption) { return window.action(caption); };
    wiring.label = [&window](Label which) { return window.label(which); };
    auto* view = new SlaveListsView(window.state(), std::move(wiring), &window);
    window.addFeature(view);
    QObject::connect(&window, &TFormMain::formClosed, view, [view] { view->variables().saveColumnLayout(); });
    return view;
}

}  // namespace ms
