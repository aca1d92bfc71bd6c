#include "OtherMaster.h"

#include "Wire.h"
#include "bus/Frames.h"

namespace sim {
namespace {

constexpr int kSteps = 4;

}  // namespace

ms::Bytes OtherMaster::request(const MeterDefinition& definition, int step) const {
    const auto primary = static_cast<std::uint8_t>(definition.primary);
    switch (step) {
        case 0:
            return ms::SndNke(primary);
        case 1:
            return ms::ReqUd2(primary);
        case 2:
            return ms::SelectionFrame(ms::IdBytesFromText(definition.id));
        default:
            return ms::ReqUd2(ms::kAddrSelected);
    }
}

std::vector<HeardFrame> OtherMaster::nextExchange(std::int64_t fromUs) {
    if (bus_.slaves.empty()) return {};
    if (meter_ >= bus_.slaves.size()) meter_ = 0;
    const MeterDefinition& definition = bus_.slaves[meter_];
    const ms::Combination setting{definition.baud, definition.parity};
    const ms::Bytes frame = request(definition, step_);
    if (++step_ == kSteps) {
        step_ = 0;
        ++meter_;
    }

    std::vector<HeardFrame> frames(1);
    HeardFrame& sent = frames.front();
    sent.bytes = frame;
    sent.fromMaster = true;
    const int rate = RateOfBaudCode(setting.baud);
    const std::int64_t byteUs = ByteTimeUs(rate > 0 ? rate : 2400);
    for (std::size_t i = 0; i < frame.size(); ++i)
        sent.completeUs.push_back(fromUs + static_cast<std::int64_t>(i + 1) * byteUs);
    const std::int64_t requestEnd = sent.endUs();

    if (auto answer = slaves_.handle(frame, setting); answer && !answer->bytes.empty()) {
        HeardFrame heard;
        heard.bytes = answer->bytes;
        for (const std::int64_t us : answer->completeUs)
            heard.completeUs.push_back(requestEnd + us);
        frames.push_back(std::move(heard));
    }
    return frames;
}

std::int64_t OtherMaster::nextStartUs(const std::vector<HeardFrame>& frames,
                                      std::int64_t fromUs) const {
    std::int64_t end = fromUs;
    for (const auto& f : frames) end = std::max(end, f.endUs());
    return end + static_cast<std::int64_t>(timing_.pauseMs) * 1000;
}

}  // namespace sim
