#pragma once
// Small helpers of the link tests: a host that records what the core shows, clocks,
// and a pseudo-terminal whose far end the test plays.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QHostAddress>
#include <QThread>
#include <QUdpSocket>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "bus/Clock.h"
#include "bus/Host.h"
#include "bus/Link.h"

namespace linktest {

// A UDP port free on both 127.0.0.1 and 127.0.0.2 (program and device side), or 0.
inline quint16 FreeLoopbackPort() {
    for (int attempt = 0; attempt < 20; ++attempt) {
        QUdpSocket a, b;
        if (!a.bind(QHostAddress("127.0.0.1"), 0)) continue;
        if (b.bind(QHostAddress("127.0.0.2"), a.localPort())) return a.localPort();
    }
    return 0;
}

struct TraceLine {
    std::string text;
    ms::TraceColor color;
    bool operator==(const TraceLine&) const = default;
};

// Records trace lines and messages; answers messages from a queue (else Ok / Retry).
class RecordingHost : public ms::Host {
public:
    void processMessages() override { QCoreApplication::processEvents(); }
    void appendTrace(const std::string& text, ms::TraceColor color) override {
        trace.push_back({text, color});
    }
    void setLabel(ms::Label, const std::string&) override {}
    ms::Answer message(ms::MessageKind kind, const std::string& text, ms::Buttons buttons) override {
        messages.push_back({kind, text});
        if (!answers.empty()) {
            const auto answer = answers.front();
            answers.pop_front();
            return answer;
        }
        return buttons == ms::Buttons::Retry ? ms::Answer::Retry : ms::Answer::Ok;
    }
    void showWaitDialog() override {}
    void hideWaitDialog() override {}

    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto& m : messages) out.push_back(m.second);
        return out;
    }

    std::vector<TraceLine> trace;
    std::vector<std::pair<ms::MessageKind, std::string>> messages;
    std::deque<ms::Answer> answers;
};

// Time moves only when someone sleeps: long pauses cost nothing.
class SteppingClock : public ms::Clock {
public:
    std::int64_t nowMs() override { return now_; }
    void sleepMs(int ms) override { now_ += ms; }

private:
    std::int64_t now_ = 0;
};

// Real time, for exchanges with real ports and processes.
class RealClock : public ms::Clock {
public:
    std::int64_t nowMs() override {
        using namespace std::chrono;
        return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    }
    void sleepMs(int ms) override { QThread::msleep(static_cast<unsigned long>(ms)); }
};

// A pseudo-terminal: the program opens slavePath(), the test reads and writes the
// master side.
class PtyPair {
public:
    PtyPair() {
        fd_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (fd_ >= 0 && grantpt(fd_) == 0 && unlockpt(fd_) == 0) path_ = ptsname(fd_);
    }
    ~PtyPair() {
        if (fd_ >= 0) ::close(fd_);
    }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool ok() const { return !path_.empty(); }
    const std::string& slavePath() const { return path_; }

    void send(const ms::Bytes& bytes) {
        if (::write(fd_, bytes.data(), bytes.size()) < 0) return;
    }
    // Reads until `count` bytes came or the deadline passed, letting Qt run meanwhile
    // (the port pushes its output from the event loop too).
    ms::Bytes receive(std::size_t count, int deadlineMs = 3000) {
        ms::Bytes out;
        RealClock clock;
        const auto end = clock.nowMs() + deadlineMs;
        while (out.size() < count && clock.nowMs() < end) {
            QCoreApplication::processEvents();
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 10) > 0 && (p.revents & POLLIN)) {
                std::uint8_t buf[512];
                const auto n = ::read(fd_, buf, sizeof buf);
                if (n > 0) out.insert(out.end(), buf, buf + n);
            }
        }
        return out;
    }
    void closeMaster() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
    std::string path_;
};

}  // namespace linktest
