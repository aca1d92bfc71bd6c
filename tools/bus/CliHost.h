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
    // Every trace line also goes to standard error (--trace).
    void setTraceToStderr(bool on) { traceToStderr_ = on; }
    // Whether trace lines are kept for trace(); a long listen keeps none.
    void setKeepTrace(bool on) { keepTrace_ = on; }
    // Once the link is lost, messages that only follow from it are not printed: the lost
    // link is the last word.
    void setLinkLost() { linkLost_ = true; }
    // Messages are not printed while set; the command reports in its own words.
    void setQuietMessages(bool on) { quietMessages_ = on; }
    // "Rx: " lines written so far: something answered.
    std::size_t answerLines() const { return answerLines_; }
    // The scan's last position, "2400 bps/EVEN/17", or empty.
    const std::string& scanPosition() const { return scanPosition_; }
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
    bool traceToStderr_ = false;
    bool keepTrace_ = true;
    bool linkLost_ = false;
    bool quietMessages_ = false;
    std::size_t answerLines_ = 0;
    std::string scanPosition_;
};

}  // namespace ms::cli
