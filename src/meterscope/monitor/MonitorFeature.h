#pragma once
// "Monitor..." in the Functions menu and "Add to Monitor" in the slave pop-up: owns the
// core monitor and its window. "STOP" and closing the main window end a run. The watch
// list is saved with the project, in its own file, and comes back when it is opened.
#include <QObject>
#include <QSet>
#include <QString>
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

    // The watch list into the project folder, after the project's own files: an empty
    // text, or why it was not written. Nothing is written for a project that never had
    // one and watches nothing, nor over a file that could not be read.
    QString saveSetup(const QString& folder);
    // The folder's watch list, when it has one: the run ends and the list replaces the
    // one watched. A broken file is reported and left as it is.
    void loadSetup(const QString& folder);

  private:
    TFormMain& main_;
    Monitor monitor_;
    MonitorWindow* window_ = nullptr;  // a child of the main window
    QString logPath_;                  // of the loaded watch list, until a run has its own
    QSet<QString> unreadable_;         // folders whose watch list could not be read
};

}  // namespace ms
