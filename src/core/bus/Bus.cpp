#include "bus/Bus.h"

#include <algorithm>
#include <cstring>

#include "bus/Frames.h"

namespace ms {
namespace {

constexpr int kPollMs = 10;
constexpr int kQuietPolls = 10;       // more unchanged polls than this end an answer
constexpr int kLongestFrame = 261;    // 255 + 6: stop collecting once this many wait
constexpr int kReadCapacity = 10000;
constexpr std::uint16_t kUdpPort = 502;

bool StartsWithDone(const Bytes& answer) {
    static constexpr std::uint8_t kDone[] = {'D', 'o', 'n', 'e'};
    return answer.size() >= 4 && std::equal(kDone, kDone + 4, answer.begin());
}

}  // namespace

Bus::Bus(AppState& state, Clock& clock, Host& host) : state_(state), clock_(clock), host_(host) {}

OperationScope::OperationScope(Bus& bus, ScopeKind kind) : bus_(bus) {
    if (!bus_.running_) {
        bus_.running_ = true;
        bus_.snifferScope_ = kind == ScopeKind::Sniffer;
        acquired_ = true;
        return;
    }
    if (kind == ScopeKind::EndsSniffer && bus_.snifferScope_) {
        // Nothing else may start inside it meanwhile.
        bus_.snifferScope_ = false;
        acquired_ = true;
        insideSniffer_ = true;
        return;
    }
    if (!bus_.refusal_.empty()) bus_.host_.message(MessageKind::Information, bus_.refusal_, Buttons::Ok);
}

OperationScope::~OperationScope() {
    if (!acquired_) return;
    if (insideSniffer_)
        bus_.snifferScope_ = true;  // back to the sniffer, which now unwinds
    else
        bus_.running_ = bus_.snifferScope_ = false;
}

WriteResult Bus::SendToLink(const std::uint8_t* data, int count) {
    if (datagramLink()) {
        SendUdpDatagram(data, count);  // a failed send shows up as a missing answer
        return WriteResult::Ok;
    }
    ByteStream* const serial = byteStream();
    if (!serial || count < 0) return WriteResult::Rejected;
    keepIdleTime();
    lastRequestBytes_ = count;
    return serial->write(data, count);
}

bool Bus::SendUdpDatagram(const std::uint8_t* data, int count) {
    return sendDatagram(data, count, false);
}

bool Bus::sendDatagram(const std::uint8_t* data, int count, bool hardwareAnswerOnly) {
    DatagramPort* const datagrams = datagramPort();
    if (!datagrams || count < 0) return false;
    if (!hardwareAnswerOnly) keepIdleTime();
    lastRequestBytes_ = count;
    // Answers are taken only from the device the request went to, and only after it.
    return datagrams->sendRequest(link_->peerHost(), kUdpPort, data, static_cast<std::size_t>(count),
                                  hardwareAnswerOnly);
}

bool Bus::HardwareCommand(const Bytes& datagram) {
    // A listening hardware keeps passing on bus frames until it has taken the command:
    // only its own "Done" answers it.
    if (!sendDatagram(datagram.data(), static_cast<int>(datagram.size()), true)) return false;
    return ReceiveAnswer() && StartsWithDone(received_);
}

void Bus::InitHardware(std::uint8_t baudCode, std::uint8_t parityCode) {
    setReplyTimeoutFor(baudCode);
    const Combination combination{baudCode, parityCode};
    settingChanged_ = true;
    if (!link_) {
        state_.hardwareSetting.reset();
        return;
    }
    const bool sniffer = state_.snifferFlag.load();
    if (standardWindow() && state_.hardwareSetting == combination && settingForSniffer_ == sniffer) {
        settingChanged_ = false;
        return;
    }
    const LineOutcome outcome = link_->setCombination(*this, combination);
    if (outcome.taken) {
        state_.hardwareSetting = combination;
        settingForSniffer_ = sniffer;
        if (!outcome.remark.empty()) trace("Attention: " + outcome.remark, TraceColor::Navy);
        return;
    }
    state_.hardwareSetting.reset();
    if (outcome.failure.error == LinkError::MasterRefused) {
        if (messageSink_)
            messageSink_(MessageKind::Error, kMasterEthernetInitError);
        else
            host_.message(MessageKind::Error, kMasterEthernetInitError, Buttons::Ok);
        return;
    }
    trace("Error: " + FailureText(outcome.failure), TraceColor::Red);
    return;
}

void Bus::pauseAfterSetting(int longWindowMs) {
    if (!standardWindow())
        pause(longWindowMs);
    else if (settingChanged_)
        pause(afterHardwareSettingMs());
}

void Bus::longWindowPause(int ms) {
    if (!standardWindow()) pause(ms);
}

void Bus::keepIdleTime() {
    if (!standardWindow() || lastByteAtMs_ < 0) return;
    const std::int64_t until = lastByteAtMs_ + IdleBeforeRequestMs(busBaudCode());
    for (std::int64_t now = clock_.nowMs(); now < until && now >= lastByteAtMs_; now = clock_.nowMs())
        clock_.sleepMs(static_cast<int>(until - now));
}

Bus::Collect Bus::collectStream(Bytes& target, bool readWhenStopped) {
    ByteStream* const stream = byteStream();
    const auto flagSet = [this] { return state_.operationFlag.load(); };
    const auto waiting = [stream] { return stream ? stream->bytesWaiting() : -1; };
    const auto poll = [this](std::int64_t ms = kPollMs) {
        clock_.sleepMs(static_cast<int>(std::clamp<std::int64_t>(ms, 1, kPollMs)));
        host_.processMessages();
    };

    // First byte. A closed port (negative count) waits until the flag is cleared. With
    // the standard timing the last poll ends just past the time-out, not up to a poll
    // later.
    const AnswerTiming& timing = state_.options.timing;
    const bool standard = timing.window == AnswerWindow::Standard;
    const int firstByteMs =
        FirstByteTimeoutMs(timing, busBaudCode(), lastRequestBytes_, serialDeviceKind(),
                           stream ? stream->roundTripMs() : 0);
    const std::int64_t start = clock_.nowMs();
    int count = waiting();
    while (count <= 0 && flagSet()) {
        const std::int64_t left = start + firstByteMs - clock_.nowMs();
        if (count == 0 && left < 0) break;
        poll(standard ? left + 1 : kPollMs);
        count = waiting();
    }
    if (!flagSet() && !readWhenStopped) return Collect::Stopped;
    if (count <= 0) return Collect::None;

    if (standard) {
        collectFrame(target, start, firstByteMs);
        if (!flagSet() && !readWhenStopped) return Collect::Stopped;
        return target.empty() ? Collect::None : Collect::Answer;
    }

    // The rest: ends after more than 10 polls without a new byte, or at a full frame.
    int unchanged = 0;
    while (unchanged <= kQuietPolls && count < kLongestFrame && flagSet()) {
        poll();
        const int now = waiting();
        unchanged = now == count ? unchanged + 1 : 0;
        count = now;
    }
    if (!flagSet() && !readWhenStopped) return Collect::Stopped;
    if (count <= 0) return Collect::None;

    target.resize(static_cast<std::size_t>(std::min(count, kReadCapacity)));
    const int got = stream->read(target.data(), static_cast<int>(target.size()));
    target.resize(static_cast<std::size_t>(std::max(got, 0)));
    if (!target.empty()) lastByteAtMs_ = clock_.nowMs();
    return target.empty() ? Collect::None : Collect::Answer;
}

void Bus::collectFrame(Bytes& target, std::int64_t start, int latestStart) {
    ByteStream* const stream = byteStream();
    const int quietMs = CompleteFrameQuietMs(busBaudCode());
    const std::int64_t othersStartedBy =
        std::min(start + latestStart, clock_.nowMs() + OtherMeterStartMs(busBaudCode()));
    target.clear();
    std::uint8_t chunk[512];
    int unchanged = 0;
    std::int64_t lastByteAt = clock_.nowMs();
    while (state_.operationFlag.load() && target.size() < static_cast<std::size_t>(kReadCapacity)) {
        const int room = std::min<int>(sizeof chunk, kReadCapacity - static_cast<int>(target.size()));
        const int got = stream ? stream->read(chunk, room) : 0;
        if (got > 0) {
            target.insert(target.end(), chunk, chunk + got);
            unchanged = 0;
            lastByteAt = clock_.nowMs();
        } else {
            ++unchanged;
        }
        const std::size_t frameLength = FrameLengthByStart(target);
        // A frame complete by its own length ends the answer after a short silence, but
        // not before every other meter had its chance to start answering (meters react
        // anywhere within 11 .. 330 bit times + 50 ms: a second acknowledgement may come
        // well after the first). More bytes than the frame (a second meter, noise) and
        // anything that names no frame are collected as with the long timing, so a
        // collision is never taken for a clean answer.
        const std::int64_t now = clock_.nowMs();
        std::int64_t sleep = kPollMs;
        if (frameLength != 0 && target.size() == frameLength) {
            // One meter asked: its complete answer is taken at once.
            const std::int64_t done =
                collisionWatch_ ? std::max(lastByteAt + quietMs, othersStartedBy + 1) : now;
            if (now >= done) break;
            sleep = std::min<std::int64_t>(sleep, done - now);
        } else if (unchanged > kQuietPolls || target.size() >= static_cast<std::size_t>(kLongestFrame)) {
            break;
        }
        clock_.sleepMs(static_cast<int>(sleep));
        host_.processMessages();
    }
    if (!target.empty()) lastByteAtMs_ = lastByteAt;
}

bool Bus::waitDatagram(Bytes& target, std::int64_t start) {
    DatagramPort* const datagrams = datagramPort();
    if (!datagrams) return false;
    DatagramSlot& slot = datagrams->slot();
    // The long timing waits the reply time-out last set; the standard one what this
    // request and the longest answer to it need.
    const AnswerTiming& timing = state_.options.timing;
    const int timeoutMs = timing.window == AnswerWindow::Long
                              ? state_.replyTimeoutMs
                              : UdpReplyTimeoutMs(timing, busBaudCode(), lastRequestBytes_);
    while (state_.operationFlag) {
        if (slot.ready()) {
            target = slot.take();
            lastByteAtMs_ = clock_.nowMs();
            return true;
        }
        const std::int64_t now = clock_.nowMs();
        if (now - start > timeoutMs || now < start) return false;
        clock_.sleepMs(kPollMs);
        host_.processMessages();
    }
    return false;
}

bool Bus::RawExchange(const Bytes& frame) {
    answer_.clear();
    const std::int64_t start = clock_.nowMs();
    const int count = static_cast<int>(frame.size());
    if (!datagramLink()) {
        keepIdleTime();
        lastRequestBytes_ = count;
        if (ByteStream* serial = byteStream()) serial->write(frame.data(), count);  // write errors are ignored here
    } else {
        SendUdpDatagram(frame.data(), count);
    }
    if (!state_.operationFlag) return false;
    if (!datagramLink()) return collectStream(answer_, false) == Collect::Answer;
    setReplyTimeoutFor(state_.current.baud);
    return waitDatagram(answer_, start);
}

bool Bus::ReceiveAnswer() {
    received_.clear();
    if (!datagramLink()) return collectStream(received_, true) == Collect::Answer;
    return waitDatagram(received_, clock_.nowMs());
}

void Bus::writeLine(const std::string& text, TraceColor color) {
    if (sink_)
        sink_(text, color);
    else
        host_.appendTrace(text, color);
    host_.processMessages();
}

// The observer hears of a line once the window has it, in the order of the trace.
void Bus::trace(const std::string& text, TraceColor color) {
    writeLine(text, color);
    observer().notice(text, color);
}

void Bus::traceSent(const Bytes& frame, const std::string& line) {
    writeLine(line, TraceColor::Blue);
    observer().frame(FrameDirection::Sent, frame, true);
}

void Bus::traceReceived(const Bytes& frame, bool accepted) {
    // A copy: the frame may be the bus's own buffer, and the window's messages run between.
    const Bytes bytes = frame;
    writeLine(RxLine(bytes), accepted ? TraceColor::Green : TraceColor::Red);
    observer().frame(FrameDirection::Received, bytes, accepted);
}

void Bus::traceHeard(FrameDirection direction, const Bytes& frame, const std::string& line, TraceColor color) {
    const Bytes bytes = frame;
    writeLine(line, color);
    observer().frame(direction, bytes, direction != FrameDirection::Unrecognised);
}

void Bus::pause(int ms) {
    const std::int64_t end = clock_.nowMs() + ms;
    for (std::int64_t left = ms; left > 0; left = end - clock_.nowMs()) {
        clock_.sleepMs(static_cast<int>(std::min<std::int64_t>(left, kPollMs)));
        host_.processMessages();
    }
}

void Bus::setReplyTimeoutFor(std::uint8_t baudCode) { state_.replyTimeoutMs = ReplyTimeoutFor(baudCode); }

SerialDeviceKind Bus::serialDeviceKind() const {
    ByteStream* const serial = byteStream();
    return serial ? serial->deviceKind() : SerialDeviceKind::Device;
}

int Bus::afterHardwareSettingMs() const {
    return link_ ? link_->settleMs(state_.options.timing)
                 : AfterHardwareSettingMs(state_.options.timing, SerialDeviceKind::Device, SettleRule::MasterHardware);
}

bool Bus::linkRunsAt(Combination combination) const {
    if (!link_ || !link_->info().confirmsRate) return true;
    return state_.hardwareSetting == combination;
}

std::uint8_t Bus::busBaudCode() const {
    return state_.hardwareSetting ? state_.hardwareSetting->baud : state_.current.baud;
}

}  // namespace ms
