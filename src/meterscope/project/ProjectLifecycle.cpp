#include "project/ProjectLifecycle.h"

#include <QAction>
#include <QDateTime>
#include <QFile>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QStatusBar>

#include "app/FormMain.h"
#include "app/MenuEntries.h"
#include "app/SettingsFile.h"
#include "crypto/KeyStore.h"
#include "lists/SlaveListsView.h"
#include "monitor/MonitorFeature.h"
#include "project/AtomicFile.h"
#include "project/NewProjectDialog.h"
#include "project/ProjectFiles.h"
#include "project/ProjectFolder.h"
#include "trace/Rtf.h"
#include "trace/TraceFeature.h"

namespace ms {

namespace {

// Entries that need an open project; "Close Project" disables them all.
const QStringList kProjectEntries = QStringList{"Connection",
                                                "Functions",
                                                "Save Project",
                                                "Close Project",
                                                "Export Configuration Document",
                                                "Send Custom String...",
                                                "Insert Slave"} +
                                    kListEditEntries + kSlaveCommandEntries;

QString ProjectFolder(const AppState& state) {
    return QDir(QString::fromStdString(state.projectDir))
        .filePath(QString::fromStdString(state.projectName));
}

// One name per folder, however the path was spelled.
QString FolderKey(const QString& folder) {
    const QFileInfo info(folder);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

// The pane's trace streamed into the project's trace file, replaced as the other
// project files are.
TraceFileWriter TraceWriter(const TracePane* pane) {
    return [pane](const std::filesystem::path& target) {
        return WriteFileAtomically(target, [pane](std::ostream& out) {
            const auto put = [&out](std::string_view piece) {
                out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
                return static_cast<bool>(out);
            };
            return pane ? pane->writeRtf(put) : put(WriteRtf({}));
        });
    };
}

}  // namespace

ProjectLifecycle::ProjectLifecycle(TFormMain& window)
    : QObject(&window), window_(window), dialog_(new TFNewProj(window.prompter(), &window)) {
    setObjectName("ProjectLifecycle");
    chooser_ = [](QWidget* parent, const QString& start) {
        return QFileDialog::getExistingDirectory(parent, "Open Project", start);
    };
    connect(window.action("New Project"), &QAction::triggered, this,
            &ProjectLifecycle::NewProject1Click);
    connect(window.action("Open Project"), &QAction::triggered, this,
            &ProjectLifecycle::OpenWorkspace1Click);
    connect(window.action("Save Project"), &QAction::triggered, this,
            &ProjectLifecycle::SaveWorkspace1Click);
    connect(window.action("Close Project"), &QAction::triggered, this,
            &ProjectLifecycle::CloseWorkspace1Click);
    window.setProjectCloser([this] { return closeProject(true); });
    window.setProjectLoader([this] { return loadProject(); });
}

void ProjectLifecycle::setIdentity(const QString& name, const QString& dir) {
    AppState& state = window_.state();
    state.projectName = name.toStdString();
    state.projectDir = dir.toStdString();
    const QDir folder(QDir(dir).filePath(name));
    state.projectFile = folder.filePath(kProjectFileName).toStdString();
    state.scanTableFile = folder.filePath(kScanTableFileName).toStdString();
}

void ProjectLifecycle::NewProject1Click() {
    AppState& state = window_.state();
    state.operationFlag = false;
    state.snifferFlag = false;

    dialog_->setMode(TFNewProj::NewProject);
    dialog_->setCurrentProjectDir(QString::fromStdString(state.projectDir));
    if (dialog_->exec() != QDialog::Accepted) return;

    // A save that failed keeps the old project: nothing of it is thrown away.
    if (!closeProject(false)) return;

    const QString name = dialog_->projectName();
    const QString dir = dialog_->chosenDirectory();
    setIdentity(name, dir);
    // A folder that cannot be made is reported by the first save.
    QDir().mkpath(QDir(dir).filePath(name));
    WriteProjectSettings(window_.paths().settingsFile, {name, dir});

    state.projectSaved = false;
    window_.action("Connection")->setEnabled(true);
    window_.action("Functions")->setEnabled(state.connected);
    window_.action("Save Project")->setEnabled(true);
    window_.action("Close Project")->setEnabled(true);
    window_.action("Insert Slave")->setEnabled(true);
    window_.setProjectStatus(name);
    window_.statusBar()->setToolTip(dir + "/" + name);
}

void ProjectLifecycle::OpenWorkspace1Click() {
    AppState& state = window_.state();
    state.operationFlag = false;
    state.snifferFlag = false;

    QString chosen = chooser_(&window_, QString::fromStdString(state.projectDir));
    if (chosen.isNull()) return;
    while (chosen.size() > 1 && (chosen.endsWith('/') || chosen.endsWith('\\'))) chosen.chop(1);
    const qsizetype split = std::max(chosen.lastIndexOf('/'), chosen.lastIndexOf('\\'));
    const QString name = split < 0 ? chosen : chosen.mid(split + 1);
    const QString dir = split < 0 ? window_.paths().defaultProjectDir : chosen.left(split);
    if (!QFileInfo(QDir(QDir(dir).filePath(name)).filePath(kProjectFileName)).isFile()) return;

    // The lists about to be replaced may hold unsaved work.
    if (!state.projectSaved &&
        window_.prompter().ask(MessageKind::Confirmation, "Do you want to save project?",
                               Buttons::YesNo) == Answer::Yes &&
        !saveProject())
        return;

    // Until the chosen project has loaded, the open one stays open, name and all: a
    // project that could not be read is never the one a later save writes.
    if (!loadFolder(QDir(dir).filePath(name))) return;
    setIdentity(name, dir);
    WriteProjectSettings(window_.paths().settingsFile, {name, dir});
    showProjectOpen();
}

void ProjectLifecycle::SaveWorkspace1Click() {
    AppState& state = window_.state();
    state.operationFlag = false;
    state.snifferFlag = false;
    saveProject();
}

void ProjectLifecycle::CloseWorkspace1Click() {
    closeProject(false);
}

bool ProjectLifecycle::saveProject() {
    AppState& state = window_.state();
    if (state.projectName.empty() || state.projectDir.empty()) {
        window_.prompter().ask(MessageKind::Warning, "Attention! There are no open projects.",
                               Buttons::Ok);
        return false;
    }
    // A folder whose project could not be read holds the user's files as they are: the
    // work in the window goes to another folder.
    const bool unloadable = unloadable_.contains(FolderKey(ProjectFolder(state)));
    if (unloadable)
        window_.prompter().ask(MessageKind::Warning,
                               "Attention! The project in " + ProjectFolder(state) +
                                   " could not be loaded, so it is not saved over. Choose "
                                   "another directory or name for this project.",
                               Buttons::Ok);
    if (unloadable || !QFileInfo(ProjectFolder(state)).isDir()) {
        dialog_->setMode(TFNewProj::SelectDirectory);
        dialog_->setCurrentProjectDir(QString::fromStdString(state.projectDir));
        if (dialog_->exec() != QDialog::Accepted) {
            window_.prompter().ask(MessageKind::Warning,
                                   "Attention! did not select a directory for the project",
                                   Buttons::Ok);
            return false;
        }
        const QString name = dialog_->projectName();
        const QString dir = dialog_->chosenDirectory();
        QDir().mkpath(dir);
        QDir().mkpath(QDir(dir).filePath(name));
        WriteProjectSettings(window_.paths().settingsFile, {name, dir});
        setIdentity(name, dir);
        if (window_.action("Close Project")->isEnabled()) {
            window_.setProjectStatus(name);
            window_.statusBar()->setToolTip(dir + "/" + name);
        }
    }
    const auto* trace = window_.feature<TraceFeature>();
    // A trace file that could not be read stays as it is; the rest of the project is saved.
    const QString traceRefusal = traceWriteRefusal(ProjectFolder(state));
    if (!traceRefusal.isEmpty())
        window_.prompter().ask(MessageKind::Warning, traceRefusal, Buttons::Ok);
    const std::string error =
        SaveProjectFiles(state, ProjectFolder(state).toStdString(),
                         traceRefusal.isEmpty() ? TraceWriter(trace ? trace->pane() : nullptr)
                                                : TraceFileWriter());
    if (!error.empty()) {
        window_.prompter().ask(MessageKind::Error, QString::fromStdString(error), Buttons::Ok);
        return false;
    }
    // The monitor's watch list, in a file of its own beside the project's.
    if (auto* monitor = window_.feature<MonitorFeature>()) {
        const QString refusal = monitor->saveSetup(ProjectFolder(state));
        if (!refusal.isEmpty()) {
            window_.prompter().ask(MessageKind::Error, refusal, Buttons::Ok);
            return false;
        }
    }
    // The keys go beside the project files; a keys file that could not be loaded stays as
    // it is (the project itself is saved).
    const QString keysFile = QDir(ProjectFolder(state)).filePath(crypto::kKeysFileName);
    if (keptKeys_.contains(FolderKey(ProjectFolder(state)))) {
        if (!state.keys.Empty())
            window_.prompter().ask(MessageKind::Warning, saveKeys(), Buttons::Ok);
    } else if (!state.keys.Empty() || QFileInfo::exists(keysFile)) {
        if (const QString keysError = saveKeys(); !keysError.isEmpty()) {
            window_.prompter().ask(MessageKind::Error, keysError, Buttons::Ok);
            return false;
        }
    }
    return true;
}

QString ProjectLifecycle::saveKeys() {
    AppState& state = window_.state();
    if (state.projectName.empty() || state.projectDir.empty())
        return "Attention! There are no open projects: the key is kept until the project is "
               "saved.";
    const QString folder = ProjectFolder(state);
    if (const QString refusal = writeRefusal(folder); !refusal.isEmpty()) return refusal;
    const QString keysFile = QDir(folder).filePath(crypto::kKeysFileName);
    if (keptKeys_.contains(FolderKey(folder)))
        return "Attention! The keys file " + keysFile +
               " could not be loaded, so it is not saved over.";
    if (!QFileInfo(folder).isDir()) return "Attention! The project folder " + folder + " does not exist.";
    std::string error;
    if (!crypto::SaveKeysFile(keysFile.toStdString(), state.keys, error))
        return "The keys file " + keysFile + " could not be written: " +
               QString::fromStdString(error);
    return {};
}

void ProjectLifecycle::loadKeys(const QString& folder) {
    AppState& state = window_.state();
    state.keys = crypto::KeyStore{};
    keptKeys_.remove(FolderKey(folder));
    const QString keysFile = QDir(folder).filePath(crypto::kKeysFileName);
    if (!QFileInfo::exists(keysFile)) return;
    crypto::KeyStore loaded;
    std::string error;
    if (crypto::LoadKeysFile(keysFile.toStdString(), loaded, error)) {
        state.keys = std::move(loaded);
        return;
    }
    keptKeys_.insert(FolderKey(folder));
    const QString message = "The keys file " + keysFile + " could not be loaded (" +
                            QString::fromStdString(error) +
                            "). The project is opened without its keys; the file is kept as it "
                            "is and not saved over.";
    window_.host().appendTrace(message.toStdString(), TraceColor::Red);
    window_.prompter().ask(MessageKind::Warning, message, Buttons::Ok);
}

bool ProjectLifecycle::loadProject() {
    if (!loadFolder(ProjectFolder(window_.state()))) {
        showNoProject();
        return false;
    }
    showProjectOpen();
    return true;
}

bool ProjectLifecycle::loadFolder(const QString& folder) {
    AppState& state = window_.state();
    const ProjectLoadResult result = LoadProjectFolderOrKeep(state, folder.toStdString());
    if (!result.ok()) {
        unloadable_.insert(FolderKey(folder));
        window_.prompter().ask(MessageKind::Error, QString::fromStdString(result.error),
                               Buttons::Ok);
        return false;
    }
    unloadable_.remove(FolderKey(folder));
    if (auto* monitor = window_.feature<MonitorFeature>()) monitor->loadSetup(folder);
    loadKeys(folder);
    if (result.projectFileFound) {
        if (auto* lists = window_.feature<SlaveListsView>())
            lists->ShowSlaves(state.ProjectSlaveList,
                              static_cast<int>(state.ProjectSlaveList.size()) - 1);
        const QString traceFile = QDir(folder).filePath(kTraceFileName);
        keptTraces_.remove(FolderKey(folder));
        const auto* trace = window_.feature<TraceFeature>();
        if (trace && trace->pane() && QFileInfo(traceFile).isFile() &&
            !trace->pane()->loadRtf(traceFile, nullptr))
            keepRefusedTrace(folder, traceFile);
    }
    return true;
}

void ProjectLifecycle::keepRefusedTrace(const QString& folder, const QString& traceFile) {
    const QString stamp = QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss");
    QString aside;
    for (int n = 1; n < 100; ++n) {
        const QString candidate =
            QDir(folder).filePath(QStringLiteral("Memo_Trace.unreadable-%1%2.rtf")
                                      .arg(stamp, n == 1 ? QString() : "-" + QString::number(n)));
        if (QFileInfo::exists(candidate)) continue;
        if (QFile::rename(traceFile, candidate)) aside = candidate;
        break;
    }
    QString message;
    if (!aside.isEmpty()) {
        keptTraces_.remove(FolderKey(folder));
        message = "The trace file " + traceFile + " could not be loaded. It was kept unchanged as " +
                  aside + "; the next save writes a new trace file.";
    } else {
        keptTraces_.insert(FolderKey(folder));
        message = "The trace file " + traceFile +
                  " could not be loaded and is kept as it is: saving this project does not "
                  "write a trace file.";
    }
    window_.host().appendTrace(message.toStdString(), TraceColor::Red);
    window_.prompter().ask(MessageKind::Warning, message, Buttons::Ok);
}

QString ProjectLifecycle::writeRefusal(const QString& folder) const {
    if (!unloadable_.contains(FolderKey(folder))) return {};
    return "Attention! The project in " + folder +
           " could not be loaded, so nothing is written into its folder.";
}

QString ProjectLifecycle::traceWriteRefusal(const QString& folder) const {
    if (const QString refusal = writeRefusal(folder); !refusal.isEmpty()) return refusal;
    if (!keptTraces_.contains(FolderKey(folder))) return {};
    return "Attention! The trace file of " + folder +
           " could not be loaded, so the trace is not saved over it.";
}

void ProjectLifecycle::showProjectOpen() {
    AppState& state = window_.state();
    for (const char* caption : {"Connection", "Save Project", "Close Project"})
        window_.action(caption)->setEnabled(true);
    window_.label(Label::LabelNumslave)
        ->setText("Num Slave: " + QString::number(state.NumberOfSlaves));
    const QString name = QString::fromStdString(state.projectName);
    window_.setProjectStatus(name);
    window_.statusBar()->setToolTip(QString::fromStdString(state.projectDir) + "/" + name);
    const bool anySlave = !state.SlaveList.empty() || !state.ProjectSlaveList.empty();
    window_.action("Export Configuration Document")->setEnabled(anySlave);
    if (anySlave)
        for (const char* caption : {"Insert Slave", "Delete Slave", "Clear List"})
            window_.action(caption)->setEnabled(true);
}

void ProjectLifecycle::showNoProject() {
    for (const QString& caption : kProjectEntries) window_.action(caption)->setEnabled(false);
    window_.statusPanel(1)->setText("Project Opened: - - - -");
    window_.statusBar()->setToolTip(QString());
}

bool ProjectLifecycle::closeProject(bool windowClosing) {
    AppState& state = window_.state();
    if (!state.projectSaved &&
        window_.prompter().ask(MessageKind::Confirmation, "Do you want to save project?",
                               Buttons::YesNo) == Answer::Yes &&
        !saveProject()) {
        if (!windowClosing) return false;
        if (window_.prompter().ask(MessageKind::Confirmation,
                                   "The project was not saved. Close without saving?",
                                   Buttons::YesNo) != Answer::Yes)
            return false;
    }
    state.projectSaved = true;
    state.keys = crypto::KeyStore{};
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
    return true;
}

}  // namespace ms
