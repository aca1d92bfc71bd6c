/*
 * Runs a modal save dialog and returns the single path picked, or an empty string when the user
 * cancels.
 */
#include "project/SaveFileChooser.h"

#include <QFileDialog>

namespace ms {

QString ChooseSaveFile(QWidget* parent, const QString& folder, const QString& fileName,
                       const QString& filter, Overwrite overwrite) {
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter(filter);
    if (overwrite == Overwrite::Replace) dialog.setOption(QFileDialog::DontConfirmOverwrite);
    // An empty folder leaves the dialog at its own starting directory.
    if (!folder.isEmpty()) dialog.setDirectory(folder);
    dialog.selectFile(fileName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().constFirst();
}

}  // namespace ms
