#include "netops/ReadSlave.h"

#include "bus/Frames.h"
#include "decode/Decode.h"
#include "netops/SecuredDecode.h"
#include "netops/ScanCommon.h"
#include "netops/SlaveLookup.h"
#include "netops/Sniffer.h"
#include "netops/Stop.h"

namespace ms {
namespace {

constexpr int kAfterInitSecondaryMs = 100;
constexpr int kAfterSelectionMs = 500;
constexpr int kAfterSelectedRequestMs = 2000;
const char* const kNoReply = "Error: The device have never replied!";
const char* const kAnotherRequest = "Another REQ_UD2 required!";

// The link was set to the slave's own rate and parity before the request, so these are what the
// answer was received at.
void DecodeInto(Bus& bus, TSlaveM_bus& slave) {
    DecodeReceived(bus, bus.receivedFrame(), slave, slave.BaudRate, slave.parity, WalkMode::Read);
}

enum class Which { Primary, Secondary };

// Each return before `ran` is set means that nothing was sent and the list is unchanged.
ReadOutcome ReadSelected(Bus& bus, const std::string& primaryCell, Which which) {
    ReadOutcome outcome;
    // A read chosen while the sniffer listens ends it as "STOP" does, then runs.
    OperationScope scope(bus, ScopeKind::EndsSniffer);
    if (!scope) {
        TellAnotherOperationRuns(bus);
        return outcome;
    }
    // Rows count from 1 here: 0 or less is taken as no selection.
    AppState& state = bus.state();
    if ((state.ProjectSlaveList.empty() && state.SlaveList.empty()) || state.SelectedSlaveRow <= 0)
        return outcome;
    // The selected row's own slave, also when other slaves share its primary address.
    const std::optional<SelectedEntry> entry = SelectedEntry::Find(state, primaryCell);
    if (!entry) return outcome;
    // The read fills a copy, so a failed or half-finished read leaves the list entry as it was.
    TSlaveM_bus slave = entry->found();

    if (which == Which::Secondary && slave.Secondary_Addresss.size() != 8) {
        // A selection needs exactly eight characters: "1234" becomes "00001234" and "123456789" is
        // cut to "12345678". The new text is handed back for the cell even when the read then
        // fails.
        slave.Secondary_Addresss = slave.Secondary_Addresss.size() < 8
                                       ? PadLeftZeros(slave.Secondary_Addresss, 8)
                                       : slave.Secondary_Addresss.substr(0, 8);
        outcome.secondaryCell = slave.Secondary_Addresss;
    }

    // The sniffer is ended only here, after the checks, so a read refused above leaves it
    // listening.
    if (scope.insideSniffer()) outcome.snifferEnded = StopOperation(bus);
    outcome.ran = true;
    state.operationFlag = true;
    bus.host().showWaitDialog();
    const bool read = which == Which::Primary ? ReadSlavePrimary(bus, slave) : ReadSlaveSecondary(bus, slave);
    // Only the entry still in its place takes the result; the read itself rewrote the
    // slave's addresses from the meter's answer (its A field may differ from the list's).
    TSlaveM_bus* target = entry->current();
    // The slaves the sniffer heard of this meter before the read get what it read now.
    if (read && scope.insideSniffer()) CarryIntoSniffedSlaves(state, slave, slave, true);
    if (read && target) {
        *target = std::move(slave);
        // The project counts as changed only when the entry really took the result.
        state.projectSaved = false;
        outcome.taken = true;
    }
    state.operationFlag = false;
    bus.host().hideWaitDialog();
    return outcome;
}

}  // namespace

std::string PadLeftZeros(const std::string& text, std::size_t length) {
    // This return also guards the subtraction below, which is unsigned and would wrap for a longer
    // text. "42" with length 8 gets six zeros.
    if (text.size() >= length) return text;
    return std::string(length - text.size(), '0') + text;
}

bool ReadSlavePrimary(Bus& bus, TSlaveM_bus& slave) {
    AppState& state = bus.state();
    const std::string address = std::to_string(slave.Primary_Addresss);
    bus.trace("--Scan slave Primary Address " + address + "--", TraceColor::Black);
    bus.InitHardware(slave.BaudRate, slave.parity);
    // Not read at a combination the link did not confirm (the red line says so).
    if (!bus.linkRunsAt({slave.BaudRate, slave.parity})) {
        bus.trace("--Scan slave Primary Address " + address + ": Finished--", TraceColor::Black);
        return false;
    }
    bus.pauseAfterSetting(bus.afterHardwareSettingMs());

    bool& more = state.decoder.MoreRecordsFollow;
    more = false;
    int requests = 0;
    bool frameCountBit = true;
    bool result = false;
    const int limit = state.options.cutAfterEnabled ? state.options.cutAfterLimit : 0;
    do {
        ++requests;
        if (requests > 1 && more) bus.trace(kAnotherRequest, TraceColor::Navy);
        frameCountBit = !frameCountBit;  // the first request goes out with the bit clear
        if (!SendFrame(bus, ReqUd2(static_cast<std::uint8_t>(slave.Primary_Addresss & 0xFF), frameCountBit)))
            break;
        if (!bus.ReceiveAnswer()) {
            bus.trace(kNoReply, TraceColor::Red);
            more = false;
        } else if (IsAcceptedRspUd(bus.receivedFrame())) {
            bus.traceReceived(bus.receivedFrame(), true);
            DecodeInto(bus, slave);
            result = true;
        } else {
            bus.traceReceived(bus.receivedFrame(), false);
        }
        if (limit > 0 && requests == limit) {
            if (more) {
                bus.trace(kAnotherRequest, TraceColor::Navy);
                bus.trace("Attention: Reached the \"Cut after " + std::to_string(limit) + " answers\" !",
                          TraceColor::Navy);
            }
            more = false;
        }
    } while (more);
    bus.trace("--Scan slave Primary Address " + address + ": Finished--", TraceColor::Black);
    return result;
}

bool ReadSlaveSecondary(Bus& bus, TSlaveM_bus& slave) {
    return ReadSlaveSecondary(bus, slave, SelectionFrame(IdBytesFromText(slave.Secondary_Addresss)));
}

bool ReadSlaveSecondary(Bus& bus, TSlaveM_bus& slave, const Bytes& selection) {
    AppState& state = bus.state();
    bus.trace("--Scan slave Secondary Address " + slave.Secondary_Addresss + "--", TraceColor::Black);
    bus.InitHardware(slave.BaudRate, slave.parity);
    if (!bus.linkRunsAt({slave.BaudRate, slave.parity})) return false;
    bus.pauseAfterSetting(kAfterInitSecondaryMs);
    state.decoder.MoreRecordsFollow = false;

    if (!SendFrame(bus, selection, SelectionTxLine(selection))) return false;
    bus.longWindowPause(kAfterSelectionMs);
    if (!bus.ReceiveAnswer() || bus.receivedFrame().empty()) {
        bus.trace(kNoReply, TraceColor::Red);
        return false;
    }
    const Bytes first{bus.receivedFrame().front()};
    if (!IsSelectionAck(first)) {
        bus.traceReceived(first, false);
        return false;
    }
    bus.traceReceived(first, true);
    if (!SendFrame(bus, ReqUd2(kAddrSelected))) return false;
    bus.longWindowPause(kAfterSelectedRequestMs);
    if (!bus.ReceiveAnswer()) return false;
    const Bytes& answer = bus.receivedFrame();
    if (!IsAcceptedRspUd(answer)) {
        bus.traceReceived(answer, false);
        return false;
    }
    bus.traceReceived(answer, true);
    DecodeInto(bus, slave);
    return true;
}

ReadOutcome ReadSlaveByPrimaryAddress(Bus& bus, const std::string& primaryCell) {
    return ReadSelected(bus, primaryCell, Which::Primary);
}

ReadOutcome ReadSlaveBySecondaryAddress(Bus& bus, const std::string& primaryCell) {
    return ReadSelected(bus, primaryCell, Which::Secondary);
}

}  // namespace ms
