#pragma once
// Exchanges over the open link: sending frames, collecting answers, setting the bus's
// baud rate and parity (through the link, which knows how for its kind), and the trace
// lines of every operation.
#include <cstdint>
#include <functional>
#include <string>

#include "AppState.h"
#include "bus/BusEvents.h"
#include "bus/Clock.h"
#include "bus/Host.h"
#include "bus/Link.h"
#include "link/BusLink.h"

namespace ms {

class Bus {
public:
    Bus(AppState& state, Clock& clock, Host& host);

    // The open link the exchanges go through (null: none); whoever opened it owns it.
    // Another link runs the bus at no known setting yet.
    void attach(BusLink* link) {
        if (link != link_) state_.hardwareSetting.reset();
        link_ = link;
    }
    BusLink* link() const { return link_; }
    // The byte stream or the datagram port of the open link, null when it has none.
    ByteStream* byteStream() const { return link_ ? link_->stream() : nullptr; }
    DatagramPort* datagramPort() const { return link_ ? link_->datagrams() : nullptr; }
    // The open link carries one frame per datagram (the QD4091 Ethernet side).
    bool datagramLink() const { return link_ && !link_->info().byteStream; }
    // The open link's hardware is told to listen when the sniffer starts, and back after it.
    bool hardwareListens() const { return link_ && link_->info().hardwareListens; }

    AppState& state() { return state_; }
    Clock& clock() { return clock_; }
    Host& host() { return host_; }

    // A byte stream: written as it is (Rejected = "Write error"); UDP: SendUdpDatagram.
    WriteResult SendToLink(const std::uint8_t* data, int count);
    WriteResult SendToLink(const Bytes& frame) {
        return SendToLink(frame.data(), static_cast<int>(frame.size()));
    }
    bool SendUdpDatagram(const std::uint8_t* data, int count);

    // Sets the bus to the combination through the open link: state().hardwareSetting
    // holds it when the link took it; a link that did not says so in the trace (or, for
    // the QD4091's Ethernet side, in a message).
    // With the standard answer window nothing is sent when the link already runs the bus
    // at the combination (and, over UDP, in the same function).
    void InitHardware(std::uint8_t baudCode, std::uint8_t parityCode);
    // After InitHardware, before frames go out at the setting: with the long window the
    // pause given; with the standard one the link's own settle time, and none when
    // InitHardware changed nothing.
    void pauseAfterSetting(int longWindowMs);
    // A fixed pause of the long window (after a selection, before an answer is read);
    // with the standard window the exchanges wait only as long as the answer needs.
    void longWindowPause(int ms);
    bool standardWindow() const { return state_.options.timing.window == AnswerWindow::Standard; }
    // One of the hardware's own commands over UDP, answered by a datagram "Done...".
    bool HardwareCommand(const Bytes& datagram);

    // Sends and collects the first answer into answerBuffer().
    bool RawExchange(const Bytes& frame);
    // Collects the answer to a frame just sent into receivedFrame().
    bool ReceiveAnswer();

    const Bytes& answerBuffer() const { return answer_; }
    const Bytes& receivedFrame() const { return received_; }

    // One trace line in a colour, then the window's messages run; the observer gets it
    // as a notice.
    void trace(const std::string& text, TraceColor color);
    // A frame sent: its trace line (blue) and the observer's frame event.
    void traceSent(const Bytes& frame, const std::string& line);
    // An answer received: "Rx: ..." green when the operation took it, red when not.
    void traceReceived(const Bytes& frame, bool accepted);
    // Frames heard by the sniffer, with the line the window shows for them.
    void traceHeard(FrameDirection direction, const Bytes& frame, const std::string& line, TraceColor color);

    // Who watches the bus beside the trace (null: nobody). The events go to it as they happen.
    void setObserver(BusObserver* observer) { observer_ = observer; }
    BusObserver& observer() { return observer_ ? *observer_ : nobody_; }
    // Pause that keeps the window live (messages run every 10 ms).
    void pause(int ms);
    // While set (a scan), an answer complete by its own length is still held open for
    // as long as a second meter may start answering the same request, so that a
    // collision is never taken for a clean answer. Otherwise (reads and commands, which
    // ask one meter) it is taken at once.
    void setCollisionWatch(bool on) { collisionWatch_ = on; }
    bool collisionWatch() const { return collisionWatch_; }
    // Reply time-out (UDP) of the long timing for a baud-rate code.
    void setReplyTimeoutFor(std::uint8_t baudCode);
    // Whether frames may go out at this combination: on the links whose port or gateway
    // the program sets, only when it confirmed exactly that (a pass or read at another
    // rate would record meters at a combination they were never heard at). The QD4091
    // master's sides take their setting without a check here.
    bool linkRunsAt(Combination combination) const;
    // The baud-rate code the exchanges run at: the hardware's last setting.
    std::uint8_t busBaudCode() const;
    // The pause after InitHardware: the answer timing's, for this link.
    int afterHardwareSettingMs() const;

    // True while a bus operation (scan, read, command) holds an OperationScope; a second
    // one is refused until the first has unwound, even after "STOP" cleared the flag.
    bool operationRunning() const { return running_; }
    // True while the running operation is the sniffer (listening, or stopped and not yet
    // unwound) and nothing runs inside it.
    bool snifferRunning() const { return running_ && snifferScope_; }

    // While set, an operation that is refused shows this text in a message box (the
    // monitor names itself there); empty: refused without a word.
    void setRefusalMessage(std::string text) { refusal_ = std::move(text); }
    const std::string& refusalMessage() const { return refusal_; }
    // While set, trace lines go here instead of to the window.
    using TraceSink = std::function<void(const std::string&, TraceColor)>;
    void setTraceSink(TraceSink sink) { sink_ = std::move(sink); }
    // While set, the error an operation would show in a message box (a hardware that
    // did not take its setting) goes here instead: an unattended run waits for nobody.
    using MessageSink = std::function<void(MessageKind, const std::string&)>;
    void setMessageSink(MessageSink sink) { messageSink_ = std::move(sink); }

private:
    friend class OperationScope;

    bool sendDatagram(const std::uint8_t* data, int count, bool hardwareAnswerOnly);
    enum class Collect { Answer, None, Stopped };
    Collect collectStream(Bytes& target, bool readWhenStopped);
    // The rest of an answer whose first byte is waiting, Standard timing: read as it
    // comes, ended by a complete frame and a short silence once the time in which
    // another meter may still start answering is over: `latestStart` ms from `start`,
    // or the standard's spread of reaction times after the first byte if that is sooner.
    void collectFrame(Bytes& target, std::int64_t start, int latestStart);
    bool waitDatagram(Bytes& target, std::int64_t start);
    SerialDeviceKind serialDeviceKind() const;

    AppState& state_;
    Clock& clock_;
    Host& host_;
    BusLink* link_ = nullptr;
    Bytes answer_;
    Bytes received_;
    int lastRequestBytes_ = 0;  // size of the last frame written, for the answer wait
    bool running_ = false;
    std::string refusal_;
    TraceSink sink_;
    MessageSink messageSink_;
    bool snifferScope_ = false;  // the scope held is the sniffer's
    BusObserver* observer_ = nullptr;
    bool collisionWatch_ = false;
    bool settingChanged_ = true;      // the last InitHardware sent a setting
    bool settingForSniffer_ = false;  // the function the hardware was last set to (UDP)
    std::int64_t lastByteAtMs_ = -1;  // when the last answer's last byte came
    // Standard window: waits out the line's idle time after the last answer.
    void keepIdleTime();
    BusObserver nobody_;
    // Writes a line to the sink or the window and lets messages run.
    void writeLine(const std::string& text, TraceColor color);
};

// Collision watch for the lifetime of a scan (Bus::setCollisionWatch).
class CollisionWatch {
public:
    explicit CollisionWatch(Bus& bus) : bus_(bus), before_(bus.collisionWatch()) { bus_.setCollisionWatch(true); }
    ~CollisionWatch() { bus_.setCollisionWatch(before_); }
    CollisionWatch(const CollisionWatch&) = delete;
    CollisionWatch& operator=(const CollisionWatch&) = delete;

private:
    Bus& bus_;
    bool before_;
};

enum class ScopeKind {
    Plain,        // refused while any other operation runs
    Sniffer,      // the sniffer's listening
    EndsSniffer,  // may also start inside a running sniffer, which it must end first
};

// Marks one bus operation as running for its lifetime. When another operation already
// runs the scope is not acquired and the caller must not touch the bus.
//
// The exception is an EndsSniffer scope started while the sniffer runs: the sniffer waits
// in the window's message loop (that is where the command was chosen), and once its flag
// is clear it returns without touching the bus again. Such a scope is acquired inside the
// sniffer's; its owner must end the sniffer (insideSniffer()) before it uses the bus.
class OperationScope {
public:
    explicit OperationScope(Bus& bus, ScopeKind kind = ScopeKind::Plain);
    ~OperationScope();
    OperationScope(const OperationScope&) = delete;
    OperationScope& operator=(const OperationScope&) = delete;

    bool acquired() const { return acquired_; }
    explicit operator bool() const { return acquired_; }
    bool insideSniffer() const { return insideSniffer_; }

private:
    Bus& bus_;
    bool acquired_ = false;
    bool insideSniffer_ = false;
};

}  // namespace ms
