#include "project/ProjectLifecycle.h"

#include <QAction>
#include <QDir>
#include <QLabel>
#include <QStatusBar>

#include "app/FormMain.h"
#include "app/MenuEntries.h"
#include "app/SettingsFile.h"
#include "lists/SlaveListsView.h"
#include "project/NewProjectDialog.h"

namespace ms {

namespace {

// Entries that need an open project; "Close Project" disables them all.
const QStringList kProjectEntries = QStringList{"Connection", "Functions", "Save Project",
                                                "Close Project", "Export Configuration Document",
                                                "Send Custom String...", "Insert Slave"} +
                                    kListEditEntries + kSlaveCommandEntries;

}  // namespace

ProjectLifecycle::ProjectLifecycle(TFormMain& window)
    : QObject(&window), window_(window), dialog_(new TFNewProj(window.prompter(), &window)) {
    setObjectName("ProjectLifecycle");
    connect(window.action("New Project"), &QAction::triggered, this,
            &ProjectLifecycle::NewProject1Click);
    connect(window.action("Close Project"), &QAction::triggered, this,
            &ProjectLifecycle::CloseWorkspace1Click);
    window.setProjectCloser([this] { CloseWorkspace1Click(); });
}

void ProjectLifecycle::NewProject1Click() {
    AppState& state = window_.state();
    state.operationFlag = false;
    state.snifferFlag = false;

    dialog_->setMode(TFNewProj::NewProject);
    dialog_->setCurrentProjectDir(QString::fromStdString(state.projectDir));
    if (dialog_->exec() != QDialog::Accepted) return;

    CloseWorkspace1Click();

    const QString name = dialog_->projectName();
    const QString dir = dialog_->chosenDirectory();
    state.projectName = name.toStdString();
    state.projectDir = dir.toStdString();
    const QString folder = QDir(dir).filePath(name);
    state.projectFile = QDir(folder).filePath("ProjMeterscope.xml").toStdString();
    state.scanTableFile = QDir(folder).filePath("listabaudpar.xml").toStdString();
    // A folder that cannot be made is reported by the first save.
    QDir().mkpath(folder);
    WriteProjectSettings(window_.paths().settingsFile, {name, dir});

    state.projectSaved = false;
    window_.action("Connection")->setEnabled(true);
    window_.action("Functions")->setEnabled(state.connected);
    window_.action("Close Project")->setEnabled(true);
    window_.action("Insert Slave")->setEnabled(true);
    window_.setProjectStatus(name);
    window_.statusBar()->setToolTip(dir + "/" + name);
}

void ProjectLifecycle::CloseWorkspace1Click() {
    AppState& state = window_.state();
    // Projects cannot be saved by this build yet, so there is no save question: a
    // "Yes" that saved nothing would be worse than none.
    state.projectSaved = true;
    state.SlaveList.clear();
    state.ProjectSlaveList.clear();
    state.NumberOfSlaves = 0;
    state.SelectedSlaveRow = -1;
    if (auto* lists = window_.feature<SlaveListsView>()) lists->BlankGrids();
    window_.label(Label::LabelNumslave)->setText("Num Slave: 0");
    for (const QString& caption : kProjectEntries) window_.action(caption)->setEnabled(false);
    window_.host().clearTrace();
    window_.statusPanel(1)->setText("Project Opened: - - - -");
    window_.statusBar()->setToolTip(QString());
}

}  // namespace ms
