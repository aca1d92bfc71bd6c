#pragma once
// "Export Readings..." of the File menu: writes every record of the slave list with its
// value and unit as CSV, for billing or a spreadsheet.
#include <QObject>
#include <QString>

#include "project/SaveFileChooser.h"

class QAction;

namespace ms {

class TFormMain;

class ReadingsExportFeature : public QObject {
    Q_OBJECT
  public:
    explicit ReadingsExportFeature(TFormMain& window);

    // The menu entry, placed after "Export Configuration Document".
    QAction* entry() const { return entry_; }
    void setSaveChooser(SaveChooser chooser) { chooser_ = std::move(chooser); }

    // Enables the entry when a list holds a slave (done whenever the File menu opens).
    void updateEntry();
    void ExportReadingsClick();

  private:
    TFormMain& window_;
    QAction* entry_;
    SaveChooser chooser_;
};

}  // namespace ms
