#pragma once
// The Host of the command line: trace lines are kept, the bus's events are handed on to
// the command, progress goes to standard error, messages become lines on standard error,
// and Ctrl+C or a time limit ends the operation as "STOP" does in the window.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bus/Bus.h"
#include "trace/Rtf.h"

namespace ms::cli {

class CliHost : public Host, public BusObserver {
  public:
    explicit CliHost(bool progress);

    // Also watches the bus's events.
    void attach(Bus& bus) {
        bus_ = &bus;
        bus.setObserver(this);
    }
    // Set from the SIGINT handler.
    static std::atomic<bool>& interrupted();
    // The operation ends (as "STOP") once the steady clock passes this time (ms).
    void setDeadline(std::int64_t atMs) { deadline_ = atMs; }
    // Called for every frame on the bus, and for every other trace line.
    std::function<void(FrameDirection, const Bytes&, bool accepted)> onFrame;
    std::function<void(const std::string&, TraceColor)> onNotice;
    std::function<void(std::size_t)> onDatagramsLost;
    bool stopped() const { return stopped_; }
    // Every trace line also goes to standard error (--trace).
    void setTraceToStderr(bool on) { traceToStderr_ = on; }
    // Whether trace lines are kept for trace(); a long listen keeps none.
    void setKeepTrace(bool on) { keepTrace_ = on; }
    // Once the link is lost, messages that only follow from it are not printed: the lost
    // link is the last word (until it is opened again).
    void setLinkLost(bool lost = true) { linkLost_ = lost; }
    // Messages are not printed while set; the command reports in its own words.
    void setQuietMessages(bool on) { quietMessages_ = on; }
    // Answers received so far: something answered.
    std::size_t answerLines() const { return answerLines_; }
    // Where the primary scan is: its pass and the address asked last; empty before the
    // first address of a pass.
    struct Position {
        Combination pass;
        std::uint8_t address;
    };
    const std::optional<Position>& scanPosition() const { return position_; }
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

    void frame(FrameDirection direction, const Bytes& bytes, bool accepted) override;
    void passStarted(Combination combination) override;
    void probing(Combination pass, std::uint8_t primaryAddress) override;
    void slaveFound(const TSlaveM_bus& slave, int count) override;
    void datagramsLost(std::size_t count) override;
    void notice(const std::string& text, TraceColor color) override;

  private:
    void showProgress(bool force);

    Bus* bus_ = nullptr;
    bool progress_;
    bool terminal_;
    bool stopped_ = false;
    std::int64_t deadline_ = -1;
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
    std::optional<Position> position_;
};

}  // namespace ms::cli
