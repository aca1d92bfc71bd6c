#include "netops/Sniffer.h"

#include <algorithm>
#include <array>
#include <utility>

#include "bus/Frames.h"
#include "decode/Decode.h"
#include "netops/SecuredDecode.h"

namespace ms {
namespace {

constexpr int kFirstBytePollMs = 10;
// Applies only while an open port stays silent; the read then returns false and SniffLoop starts a
// new one as long as the flag is up.
constexpr int kFirstByteTimeoutMs = 2000;
// The end of a frame is a silence measured in milliseconds: look every millisecond.
constexpr int kEndOfFramePollMs = 1;
constexpr int kLongestWaitMs = 10;  // the window's messages run at least this often
constexpr int kDatagramWaitMs = 10;

// One row per frame shape: the first byte, where the C field is, and the C fields that
// make the frame a slave's or a master's. First match wins.
struct FrameRule {
    std::uint8_t start;
    std::size_t controlAt;  // 0: the start byte alone decides
    std::array<std::uint8_t, 5> controls;
    // Number of valid entries in controls. The rest of the array is zero-filled, and searching it
    // too would make a C field of 0x00 match.
    std::size_t controlCount;
    SniffedKind kind;
};

constexpr std::array<FrameRule, 4> kFrameRules{{
    {0xE5, 0, {}, 0, SniffedKind::Slave},                               // acknowledge
    {0x68, 4, {0x08, 0x18, 0x28, 0x38}, 4, SniffedKind::Slave},         // RSP_UD
    {0x68, 4, {0x53, 0x73}, 2, SniffedKind::Master},                    // SND_UD
    {0x10, 1, {0x40, 0x5A, 0x7A, 0x5B, 0x7B}, 5, SniffedKind::Master},  // SND_NKE, REQ_UD1/2
}};

struct KindLook {
    SniffedKind kind;
    const char* prefix;
    TraceColor color;
};

constexpr std::array<KindLook, 3> kKindLooks{{
    {SniffedKind::Slave, "Rx: ", TraceColor::Green},
    {SniffedKind::Master, "Tx: ", TraceColor::Blue},
    {SniffedKind::Unrecognised, "Error: ", TraceColor::Red},
}};

bool IsRspUdControl(std::uint8_t c) {
    return c == 0x08 || c == 0x18 || c == 0x28 || c == 0x38;
}

bool StartsWithDone(const Bytes& frame) {
    return frame.size() >= 4 && frame[0] == 'D' && frame[1] == 'o' && frame[2] == 'n' &&
           frame[3] == 'e';
}

// Appends a fresh entry and decodes the frame into it, using the current baud rate and parity.
// MoreRecordsFollow is cleared first so that a value left by an earlier frame does not reach this
// decode. Nothing merges repeated answers: a meter heard three times gets three entries.
void StoreSniffedSlave(Bus& bus, const Bytes& frame, std::vector<TSlaveM_bus>& heard) {
    AppState& state = bus.state();
    state.decoder.MoreRecordsFollow = false;
    TSlaveM_bus& slave = heard.emplace_back();
    DecodeReceived(bus, frame, slave, state.current.baud, state.current.parity, WalkMode::Read);
}

}  // namespace

SniffedKind ClassifySniffed(const Bytes& frame) {
    if (frame.empty()) return SniffedKind::Unrecognised;
    for (const FrameRule& rule : kFrameRules) {
        if (frame[0] != rule.start) continue;
        if (rule.controlCount == 0) return rule.kind;
        // A frame too short to hold the C field cannot match this rule, but a later one may still
        // apply. The same goes for a C field that is not listed: 0x68 with 0x53 fails the slave
        // rule and matches the master rule after it.
        if (frame.size() <= rule.controlAt) continue;
        const auto* end = rule.controls.begin() + rule.controlCount;
        if (std::find(rule.controls.begin(), end, frame[rule.controlAt]) != end) return rule.kind;
    }
    return SniffedKind::Unrecognised;
}

// Sums the bytes from the C field at index 4 up to the one before the checksum, which sits second
// to last. The size test comes first because size() - 3 is unsigned and would wrap on a tiny
// frame. The sum is not reduced to a byte here; the caller does that.
unsigned SniffedChecksum(const Bytes& frame) {
    if (frame.size() < 7) return 0;
    unsigned sum = 0;
    for (std::size_t i = 4; i <= frame.size() - 3; ++i) sum += frame[i];
    return sum;
}

// Stricter than ClassifySniffed, which looks only at the start byte and C field: a damaged answer
// is still traced as a slave's but never stored. The length byte excludes six bytes of framing, so
// a length of 16 needs a 22-byte frame, the shortest accepted. Only the low byte of the sum is
// compared: 0x1A4 matches a checksum byte of 0xA4.
bool IsStorableSlaveAnswer(const Bytes& frame) {
    const std::size_t n = frame.size();
    if (n <= 21) return false;
    return frame[0] == 0x68 && frame[3] == 0x68 && frame[1] == frame[2] &&
           static_cast<std::size_t>(frame[1]) + 6 == n && IsRspUdControl(frame[4]) && frame[n - 1] == 0x16 &&
           frame[n - 2] == static_cast<std::uint8_t>(SniffedChecksum(frame));
}

// Gives the trace line for a frame, or nothing for one that starts with "Done", which is then
// neither traced nor stored. The lookup result is used unchecked, so every kind ClassifySniffed
// can return needs a row in kKindLooks.
std::optional<SniffedLine> DescribeSniffed(const Bytes& frame) {
    if (StartsWithDone(frame)) return std::nullopt;
    const SniffedKind kind = ClassifySniffed(frame);
    const auto look = std::find_if(kKindLooks.begin(), kKindLooks.end(),
                                   [kind](const KindLook& l) { return l.kind == kind; });
    SniffedLine line{look->prefix + HexBytes(frame.data(), frame.size()), look->color, kind};
    line.store = kind == SniffedKind::Slave && IsStorableSlaveAnswer(frame);
    return line;
}

bool ReadSerialFrame(Bus& bus, const std::function<int()>& gapMs, Bytes& frame) {
    frame.clear();
    AppState& state = bus.state();
    Clock& clock = bus.clock();
    ByteStream* port = bus.byteStream();
    const auto waiting = [port] { return port ? port->bytesWaiting() : -1; };
    const auto listening = [&state] { return state.snifferFlag.load(); };

    // First byte: a closed port (negative count) waits until the sniffer is stopped.
    const std::int64_t start = clock.nowMs();
    int count = waiting();
    while (count <= 0 && listening()) {
        if (count == 0 && clock.nowMs() - start > kFirstByteTimeoutMs) break;
        if (count == 0 && port->canWaitForInput())
            port->waitForInput(kFirstBytePollMs);  // returns at the first byte
        else
            clock.sleepMs(kFirstBytePollMs);
        bus.host().processMessages();
        count = waiting();
    }
    if (!listening() || count <= 0) return false;

    // The rest: until the line has been silent for longer than the gap selector says, or
    // a whole long frame waits. The gap is read anew on every poll.
    int remembered = count;
    std::int64_t lastChange = clock.nowMs();
    while (listening() && remembered < kSniffedFrameCut) {
        const std::int64_t left = gapMs() - (clock.nowMs() - lastChange);
        if (left < 0) break;
        // A port that can wait wakes at the next byte or just after the gap is over.
        if (port && port->canWaitForInput())
            port->waitForInput(
                static_cast<int>(std::clamp<std::int64_t>(left + 1, 1, kLongestWaitMs)));
        else
            clock.sleepMs(kEndOfFramePollMs);
        bus.host().processMessages();
        const int now = waiting();
        if (now != remembered) {
            remembered = now;
            lastChange = clock.nowMs();
        }
    }
    if (!listening() || waiting() <= 0) return false;
    frame.resize(kSniffedFrameCapacity);
    const int got = port->read(frame.data(), static_cast<int>(frame.size()));
    frame.resize(static_cast<std::size_t>(std::max(got, 0)));
    return !frame.empty();
}

bool ReadDatagramFrame(Bus& bus, Bytes& frame) {
    frame.clear();
    AppState& state = bus.state();
    DatagramPort* port = bus.datagramPort();
    Clock& clock = bus.clock();
    const std::int64_t start = clock.nowMs();
    while (state.snifferFlag) {
        // The queue is looked at before the timeout, so a datagram that is already there is
        // returned even when the time is up.
        if (port && port->slot().takeQueued(frame)) {
            if (frame.size() > kSniffedFrameCapacity) frame.resize(kSniffedFrameCapacity);
            return true;
        }
        const std::int64_t now = clock.nowMs();
        // A clock that was set back would stretch the wait, so it ends the read as well.
        if (now - start > state.replyTimeoutMs || now < start) return false;
        // Wakes as soon as a datagram is queued; the window's messages run between waits.
        if (port)
            port->waitForDatagram(clock, kDatagramWaitMs);
        else
            clock.sleepMs(kDatagramWaitMs);
        bus.host().processMessages();
    }
    return false;
}

bool TakeSniffedFrame(Bus& bus, const Bytes& frame, std::vector<TSlaveM_bus>& heard) {
    const auto line = DescribeSniffed(frame);
    if (!line) return false;
    if (line->store) {
        AppState& state = bus.state();
        ++state.NumberOfSlaves;
        bus.host().setLabel(Label::slavefound, std::to_string(state.NumberOfSlaves));
        bus.host().processMessages();
        StoreSniffedSlave(bus, frame, heard);
        if (heard.size() > kSniffedSlavesKept) {
            heard.erase(heard.begin());
            state.NumberOfSlaves = static_cast<int>(heard.size());
            if (++state.sniffedDropped == 1)
                bus.trace("Attention: the sniffer keeps the last " + std::to_string(kSniffedSlavesKept) +
                              " answers it heard; older ones leave the list",
                          TraceColor::Navy);
        }
        bus.observer().slaveFound(heard.back(), state.NumberOfSlaves);
    }
    const FrameDirection direction = line->kind == SniffedKind::Master  ? FrameDirection::Sent
                                     : line->kind == SniffedKind::Slave ? FrameDirection::Received
                                                                        : FrameDirection::Unrecognised;
    bus.traceHeard(direction, frame, line->text, line->color);
    return line->store;
}

bool TakeSniffedFrame(Bus& bus, const Bytes& frame) {
    return TakeSniffedFrame(bus, frame, bus.state().SlaveList);
}

bool SniffLoop(Bus& bus, const SnifferWindow& window) {
    if (ByteStream* port = bus.byteStream()) {
        port->discardInput();
        port->discardOutput();
    }
    AppState& state = bus.state();
    const int countBefore = state.NumberOfSlaves;
    std::vector<TSlaveM_bus>& heard = state.SniffedSlaves;
    heard.clear();
    state.sniffedDropped = 0;
    state.NumberOfSlaves = 0;
    bus.host().setLabel(Label::slavefound, "--");
    bus.host().setLabel(Label::Labelscan2, "--");

    const bool udp = bus.datagramLink();
    DatagramPort* datagrams = bus.datagramPort();
    bool stored = false;
    Bytes frame;
    while (state.snifferFlag) {
        if (udp && datagrams) {
            if (const std::size_t lost = datagrams->slot().takeOverflow(); lost > 0) {
                bus.trace("Error: " + std::to_string(lost) + " datagrams lost, receive queue full",
                          TraceColor::Red);
                bus.observer().datagramsLost(lost);
            }
        }
        const bool got =
            udp ? ReadDatagramFrame(bus, frame) : ReadSerialFrame(bus, window.gapMs, frame);
        if (!got) continue;
        if (TakeSniffedFrame(bus, frame, heard)) stored = true;
    }
    if (stored)
        state.SlaveList = std::move(heard);
    else
        state.NumberOfSlaves = countBefore;
    heard.clear();
    return stored;
}

bool ListenAsSniffer(Bus& bus, const SnifferWindow& window) {
    OperationScope scope(bus, ScopeKind::Sniffer);
    if (!scope) {
        TellAnotherOperationRuns(bus);
        return false;
    }
    AppState& state = bus.state();
    state.operationFlag = false;
    state.snifferFlag = false;
    bus.trace("--Init Sniffer Mode--", TraceColor::Black);
    if (window.showGapSelector) window.showGapSelector();
    if (DatagramPort* datagrams = bus.datagramPort()) datagrams->slot().clearQueue();
    state.snifferFlag = true;
    // Over UDP the hardware is told to listen; a failure shows its message and the
    // sniffer listens regardless. On a serial port nothing is sent.
    if (bus.hardwareListens()) bus.InitHardware(state.current.baud, state.current.parity);
    return SniffLoop(bus, window);
}

// The primary address is left out of the comparison, so entries heard under different addresses
// still count as one meter. Numbers are compared without leading zeros, which makes "0000" equal
// to an empty number.
bool SameMeter(const TSlaveM_bus& a, const TSlaveM_bus& b) {
    // The list writes a number as the meter sent it (12345), the user may pad it (00012345).
    const auto number = [](const std::string& id) {
        const std::size_t first = id.find_first_not_of('0');
        return first == std::string::npos ? std::string() : id.substr(first);
    };
    return number(a.Secondary_Addresss) == number(b.Secondary_Addresss) &&
           a.Manifacture == b.Manifacture &&
           a.Version == b.Version && a.Medium == b.Medium;
}

// Updates every entry that matches `meter`, the state before the command, with the values of
// `now`. There is no early exit, since one meter may have several entries. Without records only
// the header fields listed below change and the rest stays as heard.
void CarryIntoSniffedSlaves(AppState& state, const TSlaveM_bus& meter, const TSlaveM_bus& now,
                            bool withRecords) {
    for (TSlaveM_bus& heard : state.SniffedSlaves) {
        if (!SameMeter(heard, meter)) continue;
        if (withRecords) {
            std::string description = heard.description;
            heard = now;
            // The assignment above replaced the description too, so the earlier one is put back
            // when the new state brings none.
            if (now.description.empty()) heard.description = std::move(description);
            continue;
        }
        heard.Primary_Addresss = now.Primary_Addresss;
        heard.Secondary_Addresss = now.Secondary_Addresss;
        heard.Manifacture = now.Manifacture;
        heard.Version = now.Version;
        heard.Medium = now.Medium;
        heard.Status = now.Status;
        heard.descManifacture = now.descManifacture;
        heard.descmedium = now.descmedium;
        heard.BaudRate = now.BaudRate;
        heard.parity = now.parity;
    }
}

ScanOutcome FinishSniffer(Bus& bus) {
    AppState& state = bus.state();
    ScanOutcome outcome;
    outcome.ran = true;
    bool taken = true;
    if (CompareWithProject(state)) {
        taken =
            bus.host().message(MessageKind::Confirmation,
                               "Demand. The operation of scan, found data than those charged by "
                               "project.Want to upload, anyway?",
                               Buttons::OkCancel) == Answer::Ok;
    } else if (!state.ProjectSlaveList.empty()) {
        CarryOverDescriptions(state);
    }
    // Has to be worked out before the project list is cleared below, or slaves held only there
    // would not count.
    outcome.listsHoldSlaves = !state.ProjectSlaveList.empty() || !state.SlaveList.empty();
    if (taken) {
        state.ProjectSlaveList.clear();
        state.projectSaved = false;
        outcome.taken = true;
    }
    return outcome;
}

}  // namespace ms
