#pragma once
// The firmware update entries of the "Tool" menu.
#include <QObject>

namespace ms {

class TFormMain;
class TFBootSer;

class UpdateFeature : public QObject {
    Q_OBJECT
  public:
    explicit UpdateFeature(TFormMain& window);
    TFBootSer& bootSer() { return *bootSer_; }
    // "Update Firmware - Serial Device": the serial update dialog, modal.
    void Update2Click();

  private:
    TFBootSer* bootSer_;
};

}  // namespace ms
