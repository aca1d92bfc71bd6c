#include "CliHost.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "bus/Codes.h"
#include "bus/Frames.h"
#include "netops/Stop.h"

namespace ms::cli {
namespace {

constexpr std::int64_t kPlainProgressMs = 2000;  // a plain progress line at most this often

std::int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

CliHost::CliHost(bool progress) : progress_(progress), terminal_(::isatty(STDERR_FILENO) == 1) {}

std::atomic<bool>& CliHost::interrupted() {
    static std::atomic<bool> flag{false};
    return flag;
}

void CliHost::processMessages() {
    if (stopped_ || !bus_) return;
    const bool timeUp = deadline_ >= 0 && NowMs() >= deadline_;
    if (!interrupted().load() && !timeUp) return;
    stopped_ = true;
    // As "STOP": the running operation ends at its next check; a listening sniffer over
    // UDP returns the master to its master function.
    StopOperation(*bus_);
}

void CliHost::appendTrace(const std::string& text, TraceColor color) {
    if (keepTrace_) trace_.push_back({text, RgbOf(color)});
    if (traceToStderr_) {
        clearProgress();
        std::fprintf(stderr, "%s\n", text.c_str());
        std::fflush(stderr);
    }
}

void CliHost::setLabel(Label label, const std::string& text) {
    // The labels' own texts are the window's; only their reset ("--") matters here.
    if (text != "--") return;
    if (label == Label::slavefound) found_ = "0";
    if (label == Label::Labelscan2) position_.reset();
}

void CliHost::frame(FrameDirection direction, const Bytes& bytes, bool accepted) {
    if (direction == FrameDirection::Received) ++answerLines_;
    // A selection names the identification number (with wildcards F) it asks for.
    if (direction == FrameDirection::Sent) {
        if (const std::string id = SelectedIdText(bytes); !id.empty()) {
            where_ = "id " + id;
            showProgress(false);
        }
    }
    if (onFrame) onFrame(direction, bytes, accepted);
}

void CliHost::passStarted(Combination) { position_.reset(); }

void CliHost::probing(Combination pass, std::uint8_t primaryAddress) {
    position_ = Position{pass, primaryAddress};
    where_ = "address " + std::to_string(primaryAddress);
    showProgress(false);
}

void CliHost::slaveFound(const TSlaveM_bus&, int count) {
    found_ = std::to_string(count);
    showProgress(true);
}

void CliHost::datagramsLost(std::size_t count) {
    if (onDatagramsLost) onDatagramsLost(count);
}

void CliHost::notice(const std::string& text, TraceColor color) {
    if (onNotice) onNotice(text, color);
}

void CliHost::showProgress(bool force) {
    if (!progress_ || !bus_) return;
    const Combination rate = bus_->state().hardwareSetting.value_or(bus_->state().current);
    const std::string text = BaudCodeText(rate.baud) + " " + ParityCodeText(rate.parity) + ", " +
                             (where_.empty() ? "starting" : where_) + ", slaves found: " + found_;
    if (text == shown_) return;
    const std::int64_t now = NowMs();
    if (terminal_) {
        std::fprintf(stderr, "\r\033[K%s", text.c_str());
        lineOpen_ = true;
    } else {
        if (!force && now - shownAt_ < kPlainProgressMs) return;
        std::fprintf(stderr, "%s\n", text.c_str());
    }
    std::fflush(stderr);
    shown_ = text;
    shownAt_ = now;
}

void CliHost::clearProgress() {
    if (!lineOpen_) return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    lineOpen_ = false;
}

Answer CliHost::message(MessageKind kind, const std::string& text, Buttons buttons) {
    if (!linkLost_ && !quietMessages_) {
        clearProgress();
        std::fprintf(stderr, "meterscope-bus: %s\n", text.c_str());
    }
    // Nobody answers on the command line: a question is answered so that nothing more
    // reaches a meter and nothing kept is replaced.
    switch (buttons) {
        case Buttons::Ok: return Answer::Ok;
        case Buttons::Retry: return Answer::Retry;
        case Buttons::OkCancel: return Answer::Cancel;
        case Buttons::YesNo: return Answer::No;
    }
    (void)kind;
    return Answer::Ok;
}

}  // namespace ms::cli
