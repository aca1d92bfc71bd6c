#include "sim/ListeningBus.h"

#include <algorithm>
#include <cstring>

#include "MasterEngine.h"
#include "OtherMaster.h"

namespace sim {
namespace {

std::int64_t CeilMs(std::int64_t us) {
    return (us + 999) / 1000;
}

}  // namespace

ListeningBus::ListeningBus(BusModel& bus, VirtualClock& clock, int pauseMs)
    : clock_(clock),
      engine_(std::make_unique<MasterEngine>(bus)),
      other_(std::make_unique<OtherMaster>(bus, ListenerTiming{pauseMs})),
      alive_(std::make_shared<bool>(true)) {}

ListeningBus::~ListeningBus() = default;

void ListeningBus::start() {
    exchange(clock_.nowMs() * 1000);
}

void ListeningBus::exchange(std::int64_t fromUs) {
    const auto frames = other_->nextExchange(fromUs);
    if (frames.empty()) return;
    std::weak_ptr<bool> alive = alive_;
    for (const HeardFrame& frame : frames) {
        for (std::size_t i = 0; i < frame.bytes.size(); ++i) {
            clock_.schedule(CeilMs(frame.completeUs[i]), [this, alive, byte = frame.bytes[i]] {
                if (!alive.expired()) received_.push_back(byte);
            });
        }
        clock_.schedule(CeilMs(frame.endUs()), [this, alive, frame] {
            if (alive.expired()) return;
            heard_.push_back({clock_.nowMs(), frame.bytes, frame.fromMaster});
            if (!listening()) return;
            log_.push_back({clock_.nowMs(), Direction::ToPc, LinkSide::Udp, frame.bytes});
            slot_.deliver(host_, frame.bytes.data(), frame.bytes.size(), sniffer_ && sniffer_());
        });
    }
    const std::int64_t next = other_->nextStartUs(frames, fromUs);
    clock_.schedule(CeilMs(next), [this, alive, next] {
        if (!alive.expired()) exchange(next);
    });
}

int ListeningBus::bytesWaiting() {
    clock_.runDue();
    return static_cast<int>(received_.size());
}

int ListeningBus::read(std::uint8_t* dst, int max) {
    clock_.runDue();
    const int n = std::clamp(static_cast<int>(received_.size()), 0, std::max(max, 0));
    std::memcpy(dst, received_.data(), static_cast<std::size_t>(n));
    received_.erase(received_.begin(), received_.begin() + n);
    return n;
}

ms::WriteResult ListeningBus::write(const std::uint8_t* src, int count) {
    if (count > 0)
        log_.push_back(
            {clock_.nowMs(), Direction::FromPc, LinkSide::Serial, ms::Bytes(src, src + count)});
    return ms::WriteResult::Ok;
}

bool ListeningBus::sendTo(const std::string& host, std::uint16_t, const std::uint8_t* data,
                          std::size_t length) {
    log_.push_back(
        {clock_.nowMs(), Direction::FromPc, LinkSide::Udp, ms::Bytes(data, data + length)});
    if (host != host_) return true;
    const std::int64_t now = clock_.nowMs() * 1000;
    std::weak_ptr<bool> alive = alive_;
    const auto outputs = engine_->datagramInput(now, data, length);
    if (engine_->function() != MasterFunction::Listener) forwarding_ = false;
    for (auto& out : outputs) {
        clock_.schedule(CeilMs(now + out.delayUs), [this, alive, bytes = out.bytes] {
            if (alive.expired()) return;
            log_.push_back({clock_.nowMs(), Direction::ToPc, LinkSide::Udp, bytes});
            slot_.deliver(host_, bytes.data(), bytes.size(), sniffer_ && sniffer_());
            // The hardware confirms first, then passes on what it hears.
            forwarding_ = engine_->function() == MasterFunction::Listener;
        });
    }
    return true;
}

}  // namespace sim
