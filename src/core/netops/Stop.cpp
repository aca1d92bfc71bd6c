#include "netops/Stop.h"

namespace ms {
namespace {

constexpr int kAroundReinitMs = 50;

}  // namespace

bool StopOperation(Bus& bus) {
    AppState& state = bus.state();
    state.operationFlag = false;
    const bool sniffing = state.snifferFlag;
    if (sniffing) {
        if (state.linkKind == LinkKind::Udp) {
            // With the sniffer flag clear, InitHardware selects the master function again.
            state.snifferFlag = false;
            bus.clock().sleepMs(kAroundReinitMs);
            bus.InitHardware(state.current.baud, state.current.parity);
            bus.clock().sleepMs(kAroundReinitMs);
        }
        bus.trace("--Sniffer Mode Closed ! !--", TraceColor::Black);
    }
    state.snifferFlag = false;
    return sniffing;
}

}  // namespace ms
