#pragma once
// "Monitor..." in the Functions menu and "Add to Monitor" in the slave pop-up: owns the
// core monitor and its window. "STOP" and closing the main window end a run.
#include <QObject>
#include <memory>

#include "netops/Monitor.h"

namespace ms {

class TFormMain;
class MonitorWindow;

inline constexpr const char* kMonitorStoppedByDisconnect =
    "The monitor was stopped: the connection to the master is closed.";

class MonitorFeature : public QObject {
    Q_OBJECT
  public:
    explicit MonitorFeature(TFormMain& window);
    ~MonitorFeature() override;

    void MonitorClick();       // "Monitor..."
    void AddToMonitorClick();  // "Add to Monitor"

    Monitor& monitor() { return monitor_; }
    // Made on first use.
    MonitorWindow& window();

  private:
    TFormMain& main_;
    Monitor monitor_;
    MonitorWindow* window_ = nullptr;  // a child of the main window
};

}  // namespace ms
