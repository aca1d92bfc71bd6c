/*
 * Adds the CSV export entry to the window's File menu and runs the export when the entry is
 * triggered. The constructor places and connects the entry; its enabled state is then recomputed
 * from the window's state at construction, whenever the menu opens and when a click finds nothing
 * to export. A click takes the list, asks the chooser for a path and passes both to the writer,
 * whose non-empty return text is shown as an error.
 */
#include "project/ReadingsExportFeature.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <filesystem>

#include "app/FormMain.h"
#include "project/ConfigExport.h"
#include "project/SaveFileChooser.h"
#include "project/Readings.h"

namespace ms {

namespace {

constexpr const char* kCaption = "Export Readings...";

QString DefaultSaveChooser(QWidget* parent, const QString& folder, const QString& fileName) {
    return ChooseSaveFile(parent, folder, fileName, "csv files (*.csv)", Overwrite::Ask);
}

}  // namespace

ReadingsExportFeature::ReadingsExportFeature(TFormMain& window)
    : QObject(&window),
      window_(window),
      entry_(new QAction(kCaption, &window)),
      chooser_(DefaultSaveChooser) {
    setObjectName("ReadingsExportFeature");
    entry_->setObjectName(kCaption);
    QAction* configExport = window.action("Export Configuration Document");
    QMenu* file = window.action("File") ? window.action("File")->menu() : nullptr;
    if (file != nullptr) {
        // Right after the configuration export, before the separator that follows it.
        const QList<QAction*> entries = file->actions();
        // indexOf gives -1 when the configuration entry is not in this menu. The position is then
        // null, as it is when that entry is the last one, and insertAction appends at the end.
        const qsizetype at = entries.indexOf(configExport);
        QAction* before = at >= 0 && at + 1 < entries.size() ? entries[at + 1] : nullptr;
        file->insertAction(before, entry_);
        connect(file, &QMenu::aboutToShow, this, &ReadingsExportFeature::updateEntry);
    }
    connect(entry_, &QAction::triggered, this, &ReadingsExportFeature::ExportReadingsClick);
    updateEntry();
}

void ReadingsExportFeature::updateEntry() {
    const AppState& state = window_.state();
    entry_->setEnabled(!state.SlaveList.empty() || !state.ProjectSlaveList.empty());
}

void ReadingsExportFeature::ExportReadingsClick() {
    const AppState& state = window_.state();
    const std::vector<TSlaveM_bus>& slaves = ExportedSlaveList(state);
    // The enabled state is only as fresh as the last updateEntry, so the list is tested again
    // before a dialog is shown.
    if (slaves.empty()) {
        updateEntry();
        return;
    }
    QString folder;
    if (!state.projectDir.empty() && !state.projectName.empty()) {
        folder = QDir(QString::fromStdString(state.projectDir))
                     .filePath(QString::fromStdString(state.projectName));
        if (!QFileInfo(folder).isDir()) folder.clear();
    }
    const QString chosen =
        chooser_(&window_, folder,
                 QString::fromUtf8(kReadingsFileName.data(),
                                   static_cast<qsizetype>(kReadingsFileName.size())));
    if (chosen.isEmpty()) return;
    const QString file = QString::fromStdString(WithCsvExtension(chosen.toStdString()));
    // Built from UTF-16 so that letters beyond ASCII survive on Windows, whatever its narrow code
    // page is.
    const std::string error = ExportReadings(slaves, std::filesystem::path(file.toStdU16String()));
    if (!error.empty())
        window_.prompter().ask(MessageKind::Error, QString::fromStdString(error), Buttons::Ok);
}

}  // namespace ms
