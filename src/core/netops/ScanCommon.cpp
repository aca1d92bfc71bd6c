#include "netops/ScanCommon.h"

#include "bus/Frames.h"
#include "decode/Decode.h"
#include "netops/SecuredDecode.h"

namespace ms {
namespace {

// The number of records is part of the key. Callers rely on this: after a match, an index valid in
// one slave's Variables is valid in the other's.
bool SameSlaveKey(const TSlaveM_bus& a, const TSlaveM_bus& b) {
    return a.Primary_Addresss == b.Primary_Addresss && a.Secondary_Addresss == b.Secondary_Addresss &&
           a.Manifacture == b.Manifacture && a.Version == b.Version && a.Medium == b.Medium &&
           a.Status == b.Status && a.BaudRate == b.BaudRate && a.parity == b.parity &&
           a.Variables.size() == b.Variables.size();
}

// Description and icon are left out on purpose: CarryOverDescriptions copies them between matching
// records, so a difference there must not prevent the match.
bool SameRecordKey(const TstrutturaDato& a, const TstrutturaDato& b) {
    return a.dato_A == b.dato_A && a.dato_B == b.dato_B && a.dimension == b.dimension &&
           a.function_fild == b.function_fild && a.storage_number == b.storage_number &&
           a.tarif == b.tarif && a.device == b.device && a.type_data == b.type_data &&
           a.scale == b.scale && a.nbyte == b.nbyte && a.VIF == b.VIF && a.VIFE == b.VIFE &&
           a.DIF == b.DIF && a.DIFE == b.DIFE;
}

}  // namespace

bool SendFrame(Bus& bus, const Bytes& frame, const std::string& txLine) {
    if (bus.SendToLink(frame) == WriteResult::Rejected) {
        bus.state().operationFlag = false;
        bus.host().message(MessageKind::Error, "Write error", Buttons::Ok);
        return false;
    }
    bus.traceSent(frame, txLine);
    return true;
}

bool SendFrame(Bus& bus, const Bytes& frame) { return SendFrame(bus, frame, TxLine(frame)); }

void TellAnotherOperationRuns(Bus& bus) {
    // An operation that names itself (the monitor) has said so already.
    if (!bus.refusalMessage().empty()) return;
    bus.host().message(MessageKind::Warning,
                       "Another bus operation is running: nothing was sent. Press \"STOP\" "
                       "or wait for its end, then try again.",
                       Buttons::Ok);
}

bool SendExpectingAck(Bus& bus, const Bytes& frame) {
    if (!SendFrame(bus, frame)) return false;
    if (bus.ReceiveAnswer()) {
        const Bytes& answer = bus.receivedFrame();
        bus.traceReceived(answer, IsAck(answer));
    }
    return true;
}

void BeginScan(Bus& bus, const std::string& header) {
    if (ByteStream* port = bus.byteStream()) {
        port->discardInput();
        port->discardOutput();
    }
    bus.trace(header, TraceColor::Black);
    AppState& state = bus.state();
    state.SlaveList.clear();
    state.NumberOfSlaves = 0;
    bus.host().setLabel(Label::slavefound, "--");
    bus.host().setLabel(Label::Labelscan2, "--");
}

void ForEachPass(Bus& bus, const std::function<void(Combination)>& pass) {
    AppState& state = bus.state();
    const Combination current = state.current;
    state.skippedPasses.clear();
    state.passesRun = 0;
    for (int slot = 1; slot <= 25 && state.operationFlag; ++slot) {
        Combination combination = current;
        if (slot >= 2) {
            const ScanEntry& entry = state.scanTable[static_cast<std::size_t>(slot - 2)];
            combination = {entry.baud, entry.parity};
            if (combination == current || !entry.enabled) continue;
        }
        // The reply time-out always belongs to the combination the hardware is set to.
        bus.setReplyTimeoutFor(combination.baud);
        // Slot 1 trusts the hardware unless it was last set to something else (a read
        // leaves it at the slave's own baud rate and parity).
        // A port or gateway that never confirmed a setting is set first too.
        const bool hardwareDiffers = state.hardwareSetting ? *state.hardwareSetting != combination
                                                           : !bus.linkRunsAt(combination);
        if (slot >= 2 || hardwareDiffers) bus.InitHardware(combination.baud, combination.parity);
        // A combination the link did not confirm is not scanned: its red line is written,
        // nothing is sent and nothing recorded at it.
        if (!bus.linkRunsAt(combination)) {
            state.skippedPasses.push_back(combination);
            continue;
        }
        bus.pause(bus.afterHardwareSettingMs());
        ++state.passesRun;
        bus.observer().passStarted(combination);
        pass(combination);
    }
}

void StoreFoundSlave(Bus& bus, std::uint8_t baudCode, std::uint8_t parityCode) {
    AppState& state = bus.state();
    // Each scan answer belongs to a new slave. A mark left by the previous meter's telegram would
    // make this one pass for its continuation.
    state.decoder.MoreRecordsFollow = false;
    // Added before decoding, so a meter whose telegram cannot be opened is still listed, without
    // records but with the reason in its security text.
    TSlaveM_bus& slave = state.SlaveList.emplace_back();
    DecodeReceived(bus, bus.receivedFrame(), slave, baudCode, parityCode, WalkMode::Read);
}

void TakeScanAnswer(Bus& bus, Combination pass) {
    AppState& state = bus.state();
    const Bytes& answer = bus.receivedFrame();
    if (IsAcceptedRspUd(answer)) {
        bus.traceReceived(answer, true);
        ++state.NumberOfSlaves;
        bus.host().setLabel(Label::slavefound, std::to_string(state.NumberOfSlaves));
        StoreFoundSlave(bus, pass.baud, pass.parity);
        bus.observer().slaveFound(state.SlaveList.back(), state.NumberOfSlaves);
    } else {
        bus.traceReceived(answer, false);
        bus.host().setLabel(Label::slavefound, std::to_string(state.NumberOfSlaves));
    }
}

// False does not mean equal. An empty project or another number of slaves also gives false: with 3
// found and 4 in the project, no slave is compared.
bool CompareWithProject(const AppState& state) {
    const auto& found = state.SlaveList;
    const auto& project = state.ProjectSlaveList;
    if (project.empty() || found.size() != project.size()) return false;
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (!SameSlaveKey(found[i], project[i])) return true;
        // Only the first record is compared. The equal record count in the slave key ensures that
        // the project's slave has one too.
        if (!found[i].Variables.empty() && !SameRecordKey(found[i].Variables[0], project[i].Variables[0]))
            return true;
    }
    return false;
}

void CarryOverDescriptions(AppState& state) {
    auto& found = state.SlaveList;
    const auto& project = state.ProjectSlaveList;
    // The lists may differ in length here: with 5 found and 3 in the project, only the first three
    // positions are looked at.
    const std::size_t common = std::min(found.size(), project.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (!SameSlaveKey(found[i], project[i])) continue;
        // The slave's own description is taken over even if none of its records match below.
        found[i].description = project[i].description;
        for (std::size_t j = 0; j < found[i].Variables.size(); ++j) {
            auto& record = found[i].Variables[j];
            const auto& known = project[i].Variables[j];
            // A record that differs keeps what it has, and the ones after it are still tried.
            if (!SameRecordKey(record, known)) continue;
            record.Description = known.Description;
            record.icon = known.icon;
        }
    }
}

void FinishScan(Bus& bus, bool found, const std::string& endLine, ScanOutcome& outcome) {
    AppState& state = bus.state();
    Host& host = bus.host();
    host.hideWaitDialog();
    if (found) {
        bool taken = true;
        if (CompareWithProject(state)) {
            taken = host.message(MessageKind::Confirmation,
                                 "Demand. The operation of scan, found data than those charged by "
                                 "project.Want to upload, anyway?",
                                 Buttons::OkCancel) == Answer::Ok;
        } else if (!state.ProjectSlaveList.empty()) {
            // Has to happen before the project list is cleared below, as the descriptions come
            // from there.
            CarryOverDescriptions(state);
        }
        // After Cancel the project list stays, and the found slaves remain in SlaveList beside it.
        if (taken) {
            state.ProjectSlaveList.clear();
            state.projectSaved = false;
            outcome.taken = true;
        }
    } else {
        host.message(MessageKind::Warning, "Attention! The search yielded no results", Buttons::Ok);
    }
    bus.trace(endLine, TraceColor::Black);
    // Worked out after the clearing above, so it describes the lists as the window will find them.
    outcome.listsHoldSlaves = !state.ProjectSlaveList.empty() || !state.SlaveList.empty();
    // Cleared only after the messages are answered, so the scan counts as running while its
    // question is open, unless something cleared the flag earlier.
    state.operationFlag = false;
}

}  // namespace ms
