#include "sim/InProcessMaster.h"

#include <algorithm>
#include <cstring>

#include "MasterEngine.h"
#include "Wire.h"

namespace sim {
namespace {

std::int64_t CeilMs(std::int64_t us) {
    return (us + 999) / 1000;
}

}  // namespace

InProcessMaster::InProcessMaster(BusModel& bus, VirtualClock& clock)
    : clock_(clock),
      engine_(std::make_unique<MasterEngine>(bus)),
      alive_(std::make_shared<bool>(true)) {}

InProcessMaster::~InProcessMaster() = default;

std::int64_t InProcessMaster::nowUs() const {
    return clock_.nowMs() * 1000;
}

void InProcessMaster::setMasterHost(const std::string& host, std::uint16_t port) {
    host_ = host;
    port_ = port;
}

ms::Combination InProcessMaster::busSetting() const {
    return engine_->busSetting(nowUs());
}

int InProcessMaster::bytesWaiting() {
    if (!open_) return -1;
    clock_.runDue();
    return static_cast<int>(received_.size());
}

int InProcessMaster::read(std::uint8_t* dst, int max) {
    if (!open_ || max <= 0) return 0;
    clock_.runDue();
    const int n = std::min(max, static_cast<int>(received_.size()));
    std::memcpy(dst, received_.data(), static_cast<std::size_t>(n));
    received_.erase(received_.begin(), received_.begin() + n);
    return n;
}

void InProcessMaster::discardInput() {
    received_.clear();
}

void InProcessMaster::scheduleSerial(std::int64_t fromUs, const ms::Bytes& bytes,
                                     const std::vector<std::int64_t>& byteUs) {
    // Bytes that complete within the same millisecond arrive together.
    std::weak_ptr<bool> alive = alive_;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::int64_t atMs = CeilMs(fromUs + byteUs[i]);
        std::size_t j = i + 1;
        while (j < bytes.size() && CeilMs(fromUs + byteUs[j]) == atMs) ++j;
        ms::Bytes part(bytes.begin() + static_cast<long>(i), bytes.begin() + static_cast<long>(j));
        const bool last = j == bytes.size();
        clock_.schedule(atMs, [this, alive, part, last, bytes] {
            if (alive.expired()) return;
            received_.insert(received_.end(), part.begin(), part.end());
            if (last) log_.push_back({clock_.nowMs(), Direction::ToPc, LinkSide::Serial, bytes});
        });
        i = j;
    }
}

ms::WriteResult InProcessMaster::write(const std::uint8_t* src, int count) {
    if (!open_ || rejectWrites_) return ms::WriteResult::Rejected;
    if (count <= 0) return ms::WriteResult::Ok;
    const std::int64_t now = nowUs();
    std::vector<ms::Bytes> received;
    const auto outputs = engine_->serialInput(now, src, static_cast<std::size_t>(count), received);
    for (auto& unit : received)
        log_.push_back({clock_.nowMs(), Direction::FromPc, LinkSide::Serial, unit});
    for (auto& out : outputs) scheduleSerial(now, out.bytes, out.byteUs);
    return ms::WriteResult::Ok;
}

bool InProcessMaster::sendTo(const std::string& host, std::uint16_t port, const std::uint8_t* data,
                             std::size_t length) {
    if (!active_) return false;
    log_.push_back(
        {clock_.nowMs(), Direction::FromPc, LinkSide::Udp, ms::Bytes(data, data + length)});
    if (host != host_ || port != port_) return true;  // nobody there to answer
    const std::int64_t now = nowUs();
    std::weak_ptr<bool> alive = alive_;
    for (auto& out : engine_->datagramInput(now, data, length)) {
        clock_.schedule(CeilMs(now + out.delayUs), [this, alive, bytes = out.bytes] {
            if (alive.expired()) return;
            log_.push_back({clock_.nowMs(), Direction::ToPc, LinkSide::Udp, bytes});
            slot_.deliver(host_, bytes.data(), bytes.size(), sniffer_ && sniffer_());
        });
    }
    return true;
}

}  // namespace sim
