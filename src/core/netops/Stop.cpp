#include "netops/Stop.h"

namespace ms {
namespace {

constexpr int kAroundReinitMs = 50;

// With the sniffer flag clear, InitHardware selects the master function again.
void BackToMasterFunction(Bus& bus) {
    AppState& state = bus.state();
    if (!bus.hardwareListens()) return;
    bus.clock().sleepMs(kAroundReinitMs);
    bus.InitHardware(state.current.baud, state.current.parity);
    bus.clock().sleepMs(kAroundReinitMs);
}

}  // namespace

bool StopOperation(Bus& bus) {
    AppState& state = bus.state();
    state.operationFlag = false;
    // Cleared at once: a second "STOP" handled while this one waits or writes its line
    // finds the sniffer closed already.
    const bool sniffing = state.snifferFlag.exchange(false);
    if (sniffing) {
        BackToMasterFunction(bus);
        bus.trace("--Sniffer Mode Closed ! !--", TraceColor::Black);
    }
    return sniffing;
}

bool EndSnifferQuietly(Bus& bus) {
    const bool sniffing = bus.state().snifferFlag.exchange(false);
    if (sniffing) BackToMasterFunction(bus);
    return sniffing;
}

}  // namespace ms
