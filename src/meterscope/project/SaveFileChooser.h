#pragma once
// The save dialog of the export entries. Tests put their own chooser in its place.
#include <QString>
#include <functional>

class QWidget;

namespace ms {

// Shows a save dialog on a folder with a proposed file name; returns the chosen path, or
// an empty QString on cancel.
using SaveChooser =
    std::function<QString(QWidget* parent, const QString& folder, const QString& fileName)>;

enum class Overwrite { Ask, Replace };

// The file dialog for files matching `filter` ("csv files (*.csv)"); with
// Overwrite::Replace an existing file is replaced without a question.
QString ChooseSaveFile(QWidget* parent, const QString& folder, const QString& fileName,
                       const QString& filter, Overwrite overwrite);

}  // namespace ms
