#pragma once
// The Host of the command line: trace lines are kept (and handed to a listener), progress
// goes to standard error, messages become lines on standard error, and Ctrl+C or a time
// limit ends the operation as "STOP" does in the window.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bus/Bus.h"
#include "trace/Rtf.h"

namespace ms::cli {

class CliHost : public Host {
  public:
    explicit CliHost(bool progress);

    void attach(Bus& bus) { bus_ = &bus; }
    // Set from the SIGINT handler.
    static std::atomic<bool>& interrupted();
    // The operation ends (as "STOP") once the steady clock passes this time (ms).
    void setDeadline(std::int64_t atMs) { deadline_ = atMs; }
    // Called for every trace line.
    void setTraceListener(std::function<void(const std::string&, TraceColor)> listener) {
        listener_ = std::move(listener);
    }
    bool stopped() const { return stopped_; }
    // The trace so far, for a project's trace file.
    const std::vector<RtfLine>& trace() const { return trace_; }
    // Clears the progress line before other output.
    void clearProgress();

    void processMessages() override;
    void appendTrace(const std::string& text, TraceColor color) override;
    void setLabel(Label label, const std::string& text) override;
    Answer message(MessageKind kind, const std::string& text, Buttons buttons) override;
    void showWaitDialog() override {}
    void hideWaitDialog() override {}

  private:
    void showProgress(bool force);

    Bus* bus_ = nullptr;
    bool progress_;
    bool terminal_;
    bool stopped_ = false;
    std::int64_t deadline_ = -1;
    std::function<void(const std::string&, TraceColor)> listener_;
    std::vector<RtfLine> trace_;
    std::string where_;      // the address or identification number being tried
    std::string found_ = "0";
    std::string shown_;      // the progress text last written
    std::int64_t shownAt_ = 0;
    bool lineOpen_ = false;  // an updating line is on the terminal
};

}  // namespace ms::cli
