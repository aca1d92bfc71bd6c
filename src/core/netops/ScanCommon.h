#pragma once
// What the scans by primary and by secondary address share: the passes over the
// combinations, the acknowledge exchanges, storing a found slave, and comparing the
// result with the open project.
#include <functional>
#include <string>

#include "AppState.h"
#include "bus/Bus.h"

namespace ms {

// What the window has to do after a scan handler returned.
struct ScanOutcome {
    bool ran = false;              // false: nothing ran (another bus operation runs, or
                                   // the secondary scan found no connection)
    bool taken = false;            // the result replaced the project: ShowSlaves on SlaveList
    bool listsHoldSlaves = false;  // enable "Export Configuration Document" and the slave
                                   // pop-up entries; otherwise disable the export entry
};

// Sends a frame and writes its "Tx: " line. A write the port rejects shows "Write error"
// and ends the running operation (the operation flag is cleared); returns false then.
bool SendFrame(Bus& bus, const Bytes& frame, const std::string& txLine);
bool SendFrame(Bus& bus, const Bytes& frame);

// Tells the user that a read or command was not run because another bus operation runs.
void TellAnotherOperationRuns(Bus& bus);

// SND_NKE or application reset: send, trace, and trace the answer green when it is a lone
// E5h, red otherwise; no answer, no line. False only when the write was rejected.
bool SendExpectingAck(Bus& bus, const Bytes& frame);

// Runs `pass` for slot 1 (the current combination; the hardware is initialised only when
// it was last set to another combination) and for every
// enabled scan-table entry that differs from it (hardware initialised first), each after
// the pause for the hardware setting (2000 ms with the long timing), while the operation
// flag stays set.
// Start of a scan: pending bytes discarded, the header line written, the working list,
// the count and the two progress labels reset.
void BeginScan(Bus& bus, const std::string& header);
void ForEachPass(Bus& bus, const std::function<void(Combination)>& pass);

// Appends one slave built from the received frame (header and records) to SlaveList.
void StoreFoundSlave(Bus& bus, std::uint8_t baudCode, std::uint8_t parityCode);
// A valid RSP_UD during a scan: green line, count, label, stored. Anything else: red line.
void TakeScanAnswer(Bus& bus, Combination pass);

// True when the scan result differs from a non-empty project list of the same length.
bool CompareWithProject(const AppState& state);
// Copies the user's descriptions and icons from the project to the equal found slaves.
void CarryOverDescriptions(AppState& state);

// Steps after a scan: question or carry-over, the no-result message, the end line, the
// menu decision, operation flag cleared.
void FinishScan(Bus& bus, bool found, const std::string& endLine, ScanOutcome& outcome);

}  // namespace ms
