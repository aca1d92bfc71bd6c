#pragma once
// Small fakes for the bus tests: a clock that only moves when slept, a serial port whose
// bytes arrive at scripted times, and a datagram port whose answers a test scripts.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bus/Clock.h"
#include "bus/Link.h"

namespace mstest {

class ManualClock : public ms::Clock {
public:
    std::int64_t nowMs() override { return now_; }
    void sleepMs(int ms) override {
        now_ += ms;
        while (!events_.empty() && events_.begin()->first <= now_) {
            auto fn = std::move(events_.begin()->second);
            events_.erase(events_.begin());
            fn();
        }
    }
    void at(std::int64_t t, std::function<void()> fn) { events_.emplace(t, std::move(fn)); }

private:
    std::int64_t now_ = 0;
    std::multimap<std::int64_t, std::function<void()>> events_;
};

class ScriptedSerialPort : public ms::ByteStream {
public:
    explicit ScriptedSerialPort(ManualClock& clock) : clock_(clock) {}

    // Bytes that arrive one after the other, the first at `atMs`, then every `gapMs`.
    void arrive(std::int64_t atMs, const ms::Bytes& bytes, int gapMs = 0) {
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            const std::uint8_t b = bytes[i];
            clock_.at(atMs + static_cast<std::int64_t>(i) * gapMs, [this, b] { input.push_back(b); });
        }
    }

    bool isOpen() const override { return open; }
    int bytesWaiting() override { return open ? static_cast<int>(input.size()) : -1; }
    int read(std::uint8_t* dst, int max) override {
        const int n = std::min(max, static_cast<int>(input.size()));
        std::copy(input.begin(), input.begin() + n, dst);
        input.erase(input.begin(), input.begin() + n);
        return n;
    }
    ms::WriteResult write(const std::uint8_t* src, int count) override {
        written.emplace_back(src, src + count);
        return rejectWrites ? ms::WriteResult::Rejected : ms::WriteResult::Ok;
    }
    void discardInput() override { input.clear(); }
    void discardOutput() override {}

    bool open = true;
    bool rejectWrites = false;
    ms::Bytes input;
    std::vector<ms::Bytes> written;

private:
    ManualClock& clock_;
};

struct SentDatagram {
    std::string host;
    std::uint16_t port;
    ms::Bytes bytes;
};

class FakeDatagramPort : public ms::DatagramPort {
public:
    struct Reply {
        std::int64_t delayMs;
        ms::Bytes bytes;
        std::string sender;
    };
    using Responder = std::function<std::optional<Reply>(const ms::Bytes&)>;

    FakeDatagramPort(ManualClock& clock, const std::atomic<bool>& sniffer)
        : clock_(clock), sniffer_(sniffer) {}

    bool isActive() const override { return true; }
    bool sendTo(const std::string& host, std::uint16_t port, const std::uint8_t* data,
                std::size_t length) override {
        sent.push_back({host, port, ms::Bytes(data, data + length)});
        if (failSends) return false;
        if (responder) {
            if (auto reply = responder(sent.back().bytes)) {
                clock_.at(clock_.nowMs() + reply->delayMs, [this, r = *reply] {
                    slot_.deliver(r.sender, r.bytes.data(), r.bytes.size(), sniffer_.load());
                });
            }
        }
        return true;
    }
    ms::DatagramSlot& slot() override { return slot_; }

    Responder responder;
    bool failSends = false;
    std::vector<SentDatagram> sent;

private:
    ManualClock& clock_;
    const std::atomic<bool>& sniffer_;
    ms::DatagramSlot slot_;
};

}  // namespace mstest
