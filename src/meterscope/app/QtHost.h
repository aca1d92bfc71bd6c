#pragma once
// The core's window services, implemented on the main window.
#include <QString>
#include <functional>
#include <utility>
#include <vector>

#include "bus/Host.h"

namespace ms {

class TFormMain;

class QtHost : public Host {
public:
    using TraceAppend = std::function<void(const QString& text, TraceColor color)>;
    using TraceClear = std::function<void()>;

    explicit QtHost(TFormMain& window) : window_(window) {}

    void processMessages() override;
    void appendTrace(const std::string& text, TraceColor color) override;
    void setLabel(Label label, const std::string& text) override;
    Answer message(MessageKind kind, const std::string& text, Buttons buttons) override;
    void showWaitDialog() override;
    void hideWaitDialog() override;

    // The trace pane connects itself here. Lines written before it does are kept and
    // handed over when it connects.
    void setTraceSink(TraceAppend append, TraceClear clear);
    void clearTrace();

private:
    TFormMain& window_;
    TraceAppend append_;
    TraceClear clear_;
    std::vector<std::pair<QString, TraceColor>> pending_;
};

}  // namespace ms
