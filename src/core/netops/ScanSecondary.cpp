#include "netops/ScanSecondary.h"

#include <array>

#include "bus/Frames.h"

namespace ms {
namespace {

constexpr std::uint8_t kOpenDigit = 0xF;
using Digits = std::array<std::uint8_t, 8>;

// Tries digits 0 to 9 at `position` (0-based) with the digits before it fixed. An
// acknowledge means one slave: it is read at FDh. Anything else means several slaves
// answered at once: the search narrows on the next digit, or warns when none is left.
// Acknowledges sent in step by several slaves read as one clean E5h; their data answers
// then collide, so a data answer that fails also narrows on the next digit.
// Returns false when a write was rejected.
bool SearchDigit(Bus& bus, Combination pass, Digits& digits, std::size_t position) {
    AppState& state = bus.state();
    bool ok = true;
    for (std::uint8_t d = 0; d <= 9 && ok && state.operationFlag; ++d) {
        digits[position] = d;
        const Bytes selection = SelectionFrame(IdBytesFromDigits(digits));
        if (!SendFrame(bus, selection, SelectionTxLine(selection))) return false;
        if (!bus.ReceiveAnswer()) continue;
        if (IsSelectionAck(bus.receivedFrame())) {
            if (!SendFrame(bus, ReqUd2(kAddrSelected))) return false;
            if (!bus.ReceiveAnswer()) continue;
            TakeScanAnswer(bus, pass);
            if (!IsAcceptedRspUd(bus.receivedFrame()) && position + 1 < digits.size())
                ok = SearchDigit(bus, pass, digits, position + 1);
        } else if (position + 1 < digits.size()) {
            ok = SearchDigit(bus, pass, digits, position + 1);
        } else {
            bus.trace("WARNING!: There are two slaves with the same Secondary Address!!!!", TraceColor::Red);
        }
    }
    digits[position] = kOpenDigit;
    return ok;
}

void SearchPass(Bus& bus, Combination pass) {
    const MbusOptions& options = bus.state().options;
    if (options.sendSndNke && !SendExpectingAck(bus, SndNke(kAddrSelected))) return;
    if (options.sendAppReset && !SendExpectingAck(bus, ApplicationReset(kAddrBroadcast))) return;
    if (!SendExpectingAck(bus, SndNke(kAddrBroadcast))) return;
    Digits digits;
    digits.fill(kOpenDigit);
    SearchDigit(bus, pass, digits, 0);
}

}  // namespace

bool ScanSecondary(Bus& bus) {
    const CollisionWatch watch(bus);
    BeginScan(bus, "--Scan through Secondary Address--");
    ForEachPass(bus, [&bus](Combination pass) { SearchPass(bus, pass); });
    return !bus.state().SlaveList.empty();
}

ScanOutcome ScanBySecondaryAddress(Bus& bus) {
    ScanOutcome outcome;
    OperationScope scope(bus);
    if (!scope) {
        TellAnotherOperationRuns(bus);
        return outcome;
    }
    AppState& state = bus.state();
    state.snifferFlag = false;
    if (!state.connected) return outcome;
    outcome.ran = true;
    bus.host().showWaitDialog();
    state.operationFlag = true;
    bus.host().setLabel(Label::Labelscan2, "--");
    const bool found = ScanSecondary(bus);
    FinishScan(bus, found, "--Scan through Secondary Address Finished ! !--", outcome);
    return outcome;
}

}  // namespace ms
