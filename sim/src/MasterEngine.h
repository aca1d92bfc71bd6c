#pragma once
// The master hardware without a clock: it takes what the PC sends (bytes on the serial
// side, datagrams on the UDP side), keeps the bus setting, passes frames to the meters
// and says what goes back to the PC and when. The in-process master and the program
// put the outputs on their own clocks.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "SlaveBus.h"
#include "bus/Codes.h"
#include "sim/BusModel.h"

namespace sim {

struct Output {
    std::int64_t delayUs = 0;  // after the input was handed in: when a datagram is complete
    ms::Bytes bytes;
    // Serial side: after the input was handed in, when each byte is complete (as long as
    // bytes). Empty for a datagram, which goes out whole.
    std::vector<std::int64_t> byteUs;
};

enum class MasterFunction { Master = '1', Listener = '3' };

// A transparent link to the bus (level converter, TCP gateway): what the PC sends are
// the bus's own bytes, joined into frames by their shape (E5h alone, 10h 5 bytes, 68h by
// its L field); no hardware commands.
struct TransparentLink {
    std::int64_t gapUs = 50000;  // a pause this long ends an unfinished frame
    ms::Bytes pending;
    std::int64_t lastInputUs = 0;
};

// How the bus line runs behind a transparent link.
struct LineSetting {
    std::optional<ms::Combination> combination;  // nothing: no meter can hear the line
    // False where the link cannot carry parity (a pseudo-terminal): meters at the
    // line's baud rate hear it whatever their parity.
    bool parityHeard = true;
};

class MasterEngine {
  public:
    explicit MasterEngine(BusModel& bus) : bus_(bus), slaves_(bus) {}

    // Bytes from the PC on the serial link (115200 baud) at time nowUs. Every complete
    // unit (frame, initialisation command, or a run of bytes that start nothing) is
    // added to received, for the log; an unfinished frame waits for its rest.
    std::vector<Output> serialInput(std::int64_t nowUs, const std::uint8_t* data, std::size_t count,
                                    std::vector<ms::Bytes>& received);
    // Bytes from the PC on a transparent link at time nowUs; the request's wire time at
    // the line's rate is part of the answers' times. Complete frames and runs of bytes
    // that start none are added to received, for the log.
    std::vector<Output> transparentInput(TransparentLink& link, std::int64_t nowUs,
                                         const std::uint8_t* data, std::size_t count,
                                         const LineSetting& line, std::vector<ms::Bytes>& received);
    // One datagram from the PC at time nowUs.
    std::vector<Output> datagramInput(std::int64_t nowUs, const std::uint8_t* data,
                                      std::size_t count);

    // The bus setting in force at nowUs (a new one takes the bus's setting delay).
    ms::Combination busSetting(std::int64_t nowUs) const;
    ms::Combination listenerSetting() const { return listenerSetting_; }
    MasterFunction function() const { return function_; }

  private:
    std::vector<Output> toBus(const ms::Bytes& frame, std::int64_t atUs, std::int64_t linkUs,
                              bool serial);
    std::vector<Output> answersOnLine(const ms::Bytes& frame, ms::Combination setting,
                                      bool parityHeard, std::int64_t startUs, bool serial);
    bool takeUdpCommand(std::int64_t nowUs, const std::uint8_t* data, std::size_t count);
    void changeSetting(std::int64_t nowUs, ms::Combination setting);

    BusModel& bus_;
    SlaveBus slaves_;
    ms::Bytes pending_;
    std::int64_t lastInputUs_ = 0;
    ms::Combination setting_{4, 2};  // power-up setting: 2400 bps EVEN
    ms::Combination nextSetting_{4, 2};
    std::int64_t nextSettingUs_ = 0;  // when nextSetting_ replaces setting_
    ms::Combination listenerSetting_{4, 2};
    MasterFunction function_ = MasterFunction::Master;
};

}  // namespace sim
