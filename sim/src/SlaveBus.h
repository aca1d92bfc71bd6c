#pragma once
// The meters on the bus as EN 13757-2/-3 slaves: who is addressed by a frame, what
// each one answers, and what the master hears when several answer at once.
#include <cstdint>
#include <optional>
#include <vector>

#include "bus/Codes.h"
#include "bus/Link.h"
#include "sim/BusModel.h"

namespace sim {

// What the master hardware's receiver reads off the line after a request.
struct BusAnswer {
    ms::Bytes bytes;
    std::vector<std::int64_t> completeUs;  // per byte: from the end of the request until
                                           // its last bit is in
};

class SlaveBus {
  public:
    explicit SlaveBus(BusModel& model) : model_(model) {}

    // A complete frame seen on the bus while it runs at the given setting. Slaves set
    // to another baud rate or parity do not hear it (with parityHeard false, only the
    // baud rate counts: the line's parity is not known).
    std::optional<BusAnswer> handle(const ms::Bytes& frame, ms::Combination setting,
                                    bool parityHeard = true);

    // The RSP_UD a slave sends for telegram index (0-based), built from its header fields.
    static ms::Bytes BuildRspUd(const MeterDefinition& meter, std::size_t index, std::uint8_t access);
    // The simulator's time, for meters whose values change and meters that go quiet.
    void setNowMs(std::int64_t ms) { nowMs_ = ms; }

  private:
    struct State {
        bool selected = false;
        bool awake = false;       // for meters that wait for a wake frame
        int lastFcb = -1;         // -1: no REQ_UD2 answered since reset
        std::size_t current = 0;  // telegram last sent
        std::uint8_t access = 0;
        std::uint32_t counter = 0;  // mode 7 message counter of the last encrypted answer
        std::uint32_t random = 0;  // reaction spread; 0 until first drawn
    };
    struct Reply {
        ms::Bytes bytes;
        std::int64_t extraUs = 0;
        bool data = false;  // the answer to REQ_UD2 (else an acknowledge)
    };
    // Start times of the reply's bytes from the end of the request, for meter `index`.
    std::vector<std::int64_t> placeOnWire(const MeterDefinition& meter, State& state, std::size_t index,
                                          const Reply& reply, int rate) const;
    std::optional<Reply> answerOf(MeterDefinition& meter, State& state, const ms::Bytes& frame);
    std::optional<Reply> answerShort(MeterDefinition& meter, State& state, std::uint8_t c, std::uint8_t a);
    std::optional<Reply> answerLong(MeterDefinition& meter, State& state, const ms::Bytes& frame);
    Reply dataAnswer(MeterDefinition& meter, State& state, std::uint8_t c);

    BusModel& model_;
    std::vector<State> states_;
    std::int64_t nowMs_ = 0;
};

}  // namespace sim
