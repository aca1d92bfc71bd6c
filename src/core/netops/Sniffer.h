#pragma once
// The sniffer: listens to the traffic another master drives on the bus, writes every
// frame to the trace as a master frame ("Tx: ", blue), a slave frame ("Rx: ", green) or
// an unrecognised one ("Error: ", red), and keeps every complete data answer it hears
// as a slave, as a scan would.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bus/Bus.h"
#include "netops/ScanCommon.h"

namespace ms {

enum class SniffedKind { Slave, Master, Unrecognised };

// What the sniffer makes of one frame.
struct SniffedLine {
    std::string text;  // prefix and the bytes as hex text
    TraceColor color;
    SniffedKind kind;
    bool store = false;  // a data answer that becomes a slave entry
};

// Longest frame a frame reader hands on, and where the serial reader stops waiting for
// the end of a frame (the longest M-Bus long frame).
inline constexpr std::size_t kSniffedFrameCapacity = 10000;
inline constexpr int kSniffedFrameCut = 261;

SniffedKind ClassifySniffed(const Bytes& frame);
// Sum of the bytes from the C field to the byte before the check sum of a long frame;
// 0 for frames of fewer than 7 bytes.
unsigned SniffedChecksum(const Bytes& frame);
// A valid RSP_UD long frame with at least one byte of records (more than 21 bytes).
bool IsStorableSlaveAnswer(const Bytes& frame);
// Nothing for the hardware's own "Done" acknowledgements, which are not shown.
std::optional<SniffedLine> DescribeSniffed(const Bytes& frame);

// What the sniffer needs from the window: its gap selector.
struct SnifferWindow {
    std::function<void()> showGapSelector;
    // Milliseconds of silence that end a frame on a serial link; read on every poll.
    std::function<int()> gapMs;
};

// Frame readers. True with a new frame (1 to 10000 bytes); false when none was completed
// (time-out, sniffer flag cleared, port not open).
bool ReadSerialFrame(Bus& bus, const std::function<int()>& gapMs, Bytes& frame);
bool ReadDatagramFrame(Bus& bus, Bytes& frame);

// Writes the frame's line and, when it is a storable answer, appends it as a slave to
// `heard` (counted in NumberOfSlaves); returns true when a slave was stored. Without
// `heard` the slave goes straight to SlaveList.
// At most kSniffedSlavesKept slaves are kept: past it the oldest leaves the list (said
// once a run in the trace), so that a day on a busy bus stays in bounded memory.
inline constexpr std::size_t kSniffedSlavesKept = 2000;
bool TakeSniffedFrame(Bus& bus, const Bytes& frame, std::vector<TSlaveM_bus>& heard);
bool TakeSniffedFrame(Bus& bus, const Bytes& frame);

// Listens until the sniffer flag is cleared; true when at least one slave was stored.
// The slaves heard replace SlaveList only at the end, and only when there is one: while
// listening, and after a run that heard none, SlaveList stays as it was (so the grids
// and the commands chosen meanwhile still see the list they show).
bool SniffLoop(Bus& bus, const SnifferWindow& window);

// "SNIFFER Mode" up to the end of listening: the start line, the gap selector shown, the
// hardware set to listening over UDP, then the sniff loop. Returns whether a slave was
// stored; false at once when another bus operation runs.
bool ListenAsSniffer(Bus& bus, const SnifferWindow& window);

// One meter: the same identification number, manufacturer, version and medium.
bool SameMeter(const TSlaveM_bus& a, const TSlaveM_bus& b);

// A command or read chosen while the sniffer listens ends it and runs before the
// sniffer's result step: what it changed in a meter must not be undone by the slaves
// heard before it. Every slave heard of `meter` takes the addresses, identification and
// baud rate of `now`, or the whole of `now` (records included) when `withRecords`.
void CarryIntoSniffedSlaves(AppState& state, const TSlaveM_bus& meter, const TSlaveM_bus& now,
                            bool withRecords);

// The result step after listening, as after a scan: the question when the project
// differs, else the descriptions carried over; the project's saved flag cleared.
ScanOutcome FinishSniffer(Bus& bus);

}  // namespace ms
