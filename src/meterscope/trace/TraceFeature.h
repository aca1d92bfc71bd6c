#pragma once
// Puts the trace pane into the main window: the core's trace lines go to it, the popup
// "PopupMenu1" and the buttons "Save Log" and "Clear Log" act on it.
#include <QObject>
#include <QPointer>
#include <QString>

#include "trace/TracePane.h"

namespace ms {

class TFormMain;
struct AppState;

class TraceFeature : public QObject {
    Q_OBJECT
public:
    // The trace file of the open project.
    static constexpr const char* kTraceFileName = "Memo_Trace.rtf";

    explicit TraceFeature(TFormMain& window);

    TracePane* pane() const { return pane_; }

    // Project directory + name + "Memo_Trace.rtf" as they are now; empty when no project
    // directory is known.
    static QString traceFilePath(const AppState& state);

public slots:
    // Writes the trace to the project's trace file; a failure is shown as an error box.
    void saveLog();

private:
    TFormMain& window_;
    QPointer<TracePane> pane_;
};

}  // namespace ms
