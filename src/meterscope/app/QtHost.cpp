/*
 * Carries the calls of the core over to the main window, converting std::string to QString on the
 * way. Trace lines go to the connected sink, or wait in pending_ until setTraceSink delivers them
 * in order. Questions and the wait dialog depend on whether the window has closed.
 */
#include "app/QtHost.h"

#include <QCoreApplication>
#include <QLabel>

#include "app/AnimateDialog.h"
#include "app/FormMain.h"

namespace ms {

// Event handlers run inside this call, so the window's state may have changed when it returns.
void QtHost::processMessages() { QCoreApplication::processEvents(); }

void QtHost::appendTrace(const std::string& text, TraceColor color) {
    const QString line = QString::fromStdString(text);
    if (append_) {
        append_(line, color);
        return;
    }
    // Nothing shows the trace yet: keep the lines (bounded) for the pane to come.
    constexpr std::size_t kMaxPending = 10000;
    // When the buffer is full, the newest lines are dropped and the oldest 10000 stay.
    if (pending_.size() < kMaxPending) pending_.emplace_back(line, color);
}

// append_ is set before the replay, so a line written during it goes to the sink and does not
// alter pending_ while it is being iterated. An empty append keeps the pending lines and returns
// to buffering.
void QtHost::setTraceSink(TraceAppend append, TraceClear clear) {
    append_ = std::move(append);
    clear_ = std::move(clear);
    if (append_) {
        for (const auto& [text, color] : pending_) append_(text, color);
        pending_.clear();
    }
}

void QtHost::clearTrace() {
    pending_.clear();
    if (clear_) clear_();
}

void QtHost::setLabel(Label label, const std::string& text) {
    if (QLabel* l = window_.label(label)) l->setText(QString::fromStdString(text));
}

Answer QtHost::message(MessageKind kind, const std::string& text, Buttons buttons) {
    // After the window closed, an operation that is still unwinding asks nobody.
    if (window_.closed()) return CautiousAnswer(buttons);
    return window_.prompter().ask(kind, QString::fromStdString(text), buttons);
}

void QtHost::showWaitDialog() {
    if (!window_.closed()) window_.waitDialog().ShowDialog();
}

// Unlike showing, hiding has no closed() test, so a dialog opened before the window closed is
// still put away.
void QtHost::hideWaitDialog() { window_.waitDialog().HideDialog(); }

}  // namespace ms
