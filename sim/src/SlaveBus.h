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

struct BusAnswer {
    ms::Bytes bytes;
    std::int64_t reactionUs = 0;  // from the end of the request to the first answer bit
};

class SlaveBus {
  public:
    explicit SlaveBus(BusModel& model) : model_(model) {}

    // A complete frame seen on the bus while it runs at the given setting. Slaves set
    // to another baud rate or parity do not hear it.
    std::optional<BusAnswer> handle(const ms::Bytes& frame, ms::Combination setting);

    // Several answers on the wire at once, as the master receives them: as long as the
    // longest, never a valid frame and never a lone E5h.
    static ms::Bytes Collide(const std::vector<ms::Bytes>& answers);
    // The RSP_UD a slave sends for telegram index (0-based), built from its header fields.
    static ms::Bytes BuildRspUd(const SlaveSpec& spec, std::size_t index, std::uint8_t access);

  private:
    struct State {
        bool selected = false;
        int lastFcb = -1;         // -1: no REQ_UD2 answered since reset
        std::size_t current = 0;  // telegram last sent
        std::uint8_t access = 0;
    };
    struct Reply {
        ms::Bytes bytes;
        std::int64_t extraUs = 0;
    };
    std::optional<Reply> answerOf(SlaveSpec& spec, State& state, const ms::Bytes& frame);
    std::optional<Reply> answerShort(SlaveSpec& spec, State& state, std::uint8_t c, std::uint8_t a);
    std::optional<Reply> answerLong(SlaveSpec& spec, State& state, const ms::Bytes& frame);
    Reply dataAnswer(SlaveSpec& spec, State& state, std::uint8_t c);

    BusModel& model_;
    std::vector<State> states_;
};

}  // namespace sim
