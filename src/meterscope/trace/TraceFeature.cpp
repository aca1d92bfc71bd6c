/*
 * Creates the trace pane inside the window's trace holder and wires it up: the host's trace sink
 * feeds it lines, the popup actions and the clear button call its slots, and the save button goes
 * through saveLog. The save path is derived from the window's state at each click, so a change of
 * project needs no rewiring. The project lifecycle may refuse the folder before the pane writes,
 * and each failure ends in the same error box.
 */
#include "trace/TraceFeature.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QLayout>
#include <QMenu>
#include <QPushButton>

#include "app/FormMain.h"
#include "project/ProjectLifecycle.h"
#include "trace/TracePane.h"

namespace ms {

TraceFeature::TraceFeature(TFormMain& window) : QObject(&window), window_(window) {
    QWidget* holder = window.traceHolder();
    pane_ = new TracePane(holder);
    if (holder->layout()) holder->layout()->addWidget(pane_);

    // The sink is held by the host and may be called after the pane is gone; the captured QPointer
    // turns null then and the call does nothing.
    QPointer<TracePane> pane = pane_;
    window.host().setTraceSink(
        [pane](const QString& text, TraceColor color) {
            if (pane) pane->appendLine(text, color);
        },
        [pane] {
            if (pane) pane->clearAll();
        });

    if (QMenu* popup = window.tracePopup()) {
        pane_->setPopupMenu(popup);
        // "Copy", "Delete" | "Select All", "Clear All"
        const QList<QAction*> actions = popup->actions();
        const qsizetype selectAll = actions.indexOf(window.action("Select All"));
        // Greater than 0 rules out both -1, the action not found, and 0, where no entry stands
        // before it to be separated.
        if (selectAll > 0 && !actions[selectAll - 1]->isSeparator()) {
            popup->insertSeparator(actions[selectAll]);
        }
    }
    const std::pair<const char*, void (TracePane::*)()> entries[] = {
        {"Copy", &TracePane::copy},
        {"Delete", &TracePane::deleteSelected},
        {"Select All", &TracePane::selectAll},
        {"Clear All", &TracePane::clearAll},
    };
    for (const auto& [caption, slot] : entries) {
        if (QAction* a = window.action(caption)) {
            a->setEnabled(true);
            connect(a, &QAction::triggered, pane_, slot);
        }
    }
    if (QPushButton* b = window.button("Save Log")) {
        connect(b, &QPushButton::clicked, this, &TraceFeature::saveLog);
    }
    if (QPushButton* b = window.button("Clear Log")) {
        connect(b, &QPushButton::clicked, pane_, &TracePane::clearAll);
    }
}

QString TraceFeature::traceFilePath(const AppState& state) {
    if (state.projectDir.empty()) return {};
    // cleanPath folds the double slash an empty project name leaves: "/data" with no name gives
    // "/data/Memo_Trace.rtf".
    return QDir::cleanPath(QString::fromStdString(state.projectDir) + '/' +
                           QString::fromStdString(state.projectName) + '/' + kTraceFileName);
}

void TraceFeature::saveLog() {
    const QString path = traceFilePath(window_.state());
    QString error;
    const auto* lifecycle = window_.feature<ProjectLifecycle>();
    if (path.isEmpty()) {
        error = QStringLiteral("Cannot create file \"%1\". No project directory is set.")
                    .arg(kTraceFileName);
    } else if (lifecycle &&
               !(error = lifecycle->traceWriteRefusal(QFileInfo(path).absolutePath())).isEmpty()) {
        // A folder whose project or trace could not be read holds the user's files as
        // they are.
    } else if (pane_->saveRtf(path, &error)) {
        return;
    }
    window_.prompter().ask(MessageKind::Error, error, Buttons::Ok);
}

}  // namespace ms
