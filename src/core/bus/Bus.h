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
    void attach(BusLink* link) { link_ = link; }
    BusLink* link() const { return link_; }
    // The byte stream or the datagram port of the open link, null when it has none.
    ByteStream* byteStream() const { return link_ ? link_->stream() : nullptr; }
    DatagramPort* datagramPort() const { return link_ ? link_->datagrams() : nullptr; }
    // The open link carries one frame per datagram (the QD4091 Ethernet side).
    bool datagramLink() const { return link_ && !link_->info().byteStream; }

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
    void InitHardware(std::uint8_t baudCode, std::uint8_t parityCode);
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
    BusObserver nobody_;
    // Writes a line to the sink or the window and lets messages run.
    void writeLine(const std::string& text, TraceColor color);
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
