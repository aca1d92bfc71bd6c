#include "netops/ScanPrimary.h"

#include "bus/Frames.h"

namespace ms {
namespace {

constexpr int kLastPrimaryAddress = 250;

void ScanAddresses(Bus& bus, Combination pass) {
    AppState& state = bus.state();
    Host& host = bus.host();
    if (!SendExpectingAck(bus, SndNke(kAddrBroadcast))) return;
    const std::string prefix = BaudCodeText(pass.baud) + "/" + ParityCodeText(pass.parity) + "/";
    for (int a = 0; a <= kLastPrimaryAddress; ++a) {
        const auto address = static_cast<std::uint8_t>(a);
        host.setLabel(Label::Labelscan2, prefix + std::to_string(a));
        bus.observer().probing(pass, address);
        host.processMessages();
        if (!state.operationFlag) return;
        if (state.options.sendAppReset && !SendExpectingAck(bus, ApplicationReset(address))) return;
        if (state.options.sendSndNke && !SendExpectingAck(bus, SndNke(address))) return;
        if (!SendFrame(bus, ReqUd2(address))) return;
        if (bus.ReceiveAnswer()) TakeScanAnswer(bus, pass);
    }
}

}  // namespace

bool ScanPrimary(Bus& bus) {
    const CollisionWatch watch(bus);
    BeginScan(bus, "--Scan through Primary Address--");
    ForEachPass(bus, [&bus](Combination pass) { ScanAddresses(bus, pass); });
    return !bus.state().SlaveList.empty();
}

ScanOutcome ScanByPrimaryAddress(Bus& bus) {
    ScanOutcome outcome;
    OperationScope scope(bus);
    if (!scope) {
        TellAnotherOperationRuns(bus);
        return outcome;
    }
    outcome.ran = true;
    AppState& state = bus.state();
    Host& host = bus.host();
    const std::string endLine = "--Scan through Primary Address Finished ! !--";
    state.snifferFlag = false;
    if (!state.connected) {
        host.message(MessageKind::Warning, "Attention! Not Connection  actived.", Buttons::Ok);
        bus.trace(endLine, TraceColor::Black);
        // This path does not go through FinishScan, so it must fill in the menu decision and clear
        // the flag itself.
        outcome.listsHoldSlaves = !state.ProjectSlaveList.empty() || !state.SlaveList.empty();
        state.operationFlag = false;
        return outcome;
    }
    host.showWaitDialog();
    // Must be set before the scan: ForEachPass runs no slot while the flag is clear.
    state.operationFlag = true;
    host.setLabel(Label::Labelscan2, "--");
    const bool found = ScanPrimary(bus);
    FinishScan(bus, found, endLine, outcome);
    return outcome;
}

}  // namespace ms
