#pragma once
// The firmware update entries of the "Tool" menu.
#include <QObject>

namespace ms {

class TFormMain;
class TFBootSer;
class TFBootUDP;

class UpdateFeature : public QObject {
    Q_OBJECT
  public:
    explicit UpdateFeature(TFormMain& window);
    TFBootSer& bootSer() { return *bootSer_; }
    // "Update Firmware - Serial Device": the serial update dialog, modal.
    void Update2Click();
    TFBootUDP& bootUDP() { return *bootUDP_; }
    // "Update Firmware - Ethernet Device": the Ethernet update dialog, modal.
    void UpdateEthClick();

  private:
    TFBootSer* bootSer_;
    TFBootUDP* bootUDP_;
};

}  // namespace ms
