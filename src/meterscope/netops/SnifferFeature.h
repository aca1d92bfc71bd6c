#pragma once
// "SNIFFER Mode" on the main window: shows the gap selector, listens until "STOP", then
// shows the slaves heard and enables the list entries, as after a scan.
#include <QObject>

namespace ms {

class TFormMain;

class SnifferFeature : public QObject {
    Q_OBJECT
  public:
    explicit SnifferFeature(TFormMain& window);

    void SNIFFERmodeClick();  // "SNIFFER Mode"

  private:
    TFormMain& window_;
};

}  // namespace ms
