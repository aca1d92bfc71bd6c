#pragma once
// Listener mode: a second master on the bus (a heat-cost controller, a building
// management system) that polls the meters of the bus file over and over. What it sends
// and what the meters answer is what the master hardware hears while it listens.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "SlaveBus.h"
#include "sim/BusModel.h"

namespace sim {

struct ListenerTiming {
    int pauseMs = 50;  // silence after each frame (or after a request nobody answers)
};

// One frame on the bus as the hardware's receiver reads it.
struct HeardFrame {
    ms::Bytes bytes;
    std::vector<std::int64_t> completeUs;  // per byte: when its last bit is in (absolute)
    bool fromMaster = false;
    std::int64_t endUs() const { return completeUs.empty() ? 0 : completeUs.back(); }
};

class OtherMaster {
  public:
    // The other master has its own view of the meters' states (selection, frame count).
    OtherMaster(BusModel& bus, ListenerTiming timing) : bus_(bus), slaves_(bus), timing_(timing) {}

    // The next request from fromUs (the bus is idle then) and the answer it gets, if any.
    // For every meter in turn: SND_NKE, REQ_UD2 to its primary address, its selection
    // by identification number and REQ_UD2 to FDh, each at the meter's own baud rate.
    // Returns nothing when the bus has no meters.
    std::vector<HeardFrame> nextExchange(std::int64_t fromUs);
    // When the bus is free for the next request after these frames.
    std::int64_t nextStartUs(const std::vector<HeardFrame>& frames, std::int64_t fromUs) const;

  private:
    ms::Bytes request(const MeterDefinition& definition, int step) const;

    BusModel& bus_;
    SlaveBus slaves_;
    ListenerTiming timing_;
    std::size_t meter_ = 0;
    int step_ = 0;
};

}  // namespace sim
