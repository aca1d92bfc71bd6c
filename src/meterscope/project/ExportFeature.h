#pragma once
// "Export Configuration Document" of the File menu: asks for the gateway type and the
// file, then writes the gateway configuration document of the slave list.
#include <QObject>
#include <QString>

#include "project/SaveFileChooser.h"


namespace ms {

class TFormMain;
class TFNewProj;

class ExportFeature : public QObject {
    Q_OBJECT
  public:
    explicit ExportFeature(TFormMain& window);

    // The dialog shown in its "Select type" form.
    TFNewProj& typeDialog() { return *typeDialog_; }
    void setSaveChooser(SaveChooser chooser) { chooser_ = std::move(chooser); }
    // The gateway type chosen last (0 until the first choice); kept for the run.
    int gatewayType() const { return gatewayType_; }
    // The save dialog's initial folder: the project folder of the first export.
    QString initialFolder() const { return initialFolder_; }

    void ExportConfigurationDocument1Click();

  private:
    TFormMain& window_;
    TFNewProj* typeDialog_;
    SaveChooser chooser_;
    int gatewayType_ = 0;
    QString initialFolder_;
};

}  // namespace ms
