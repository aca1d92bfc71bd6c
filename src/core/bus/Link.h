#pragma once
// The ways to the bus: a byte stream (the QD4091 master's serial port, a transparent
// level converter, a TCP gateway) and a UDP endpoint (one frame per datagram). The core
// knows only these interfaces; the core's own links (link/), the program's UDP endpoint,
// the in-process simulator and the tests implement them.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace ms {

class Clock;

using Bytes = std::vector<std::uint8_t>;

enum class WriteResult { Ok, Rejected };

// What a serial port leads to: a device (a USB adapter or a built-in port, with the
// master hardware behind it), a pseudo-terminal whose other end is a program on this
// computer, or a network gateway.
enum class SerialDeviceKind { Device, PseudoTerminal, Network };

// How a request to set the bus's baud rate and parity on the link went.
enum class LineChange { Done, Pending, Failed, Unsupported };

// The bus's bytes as a stream, whatever carries them: a serial port (the QD4091's at
// 115200 baud, a level converter's at the bus's rate) or a TCP connection to a gateway.
// Non-blocking: the waiting loops poll it.
class ByteStream {
  public:
    virtual ~ByteStream() = default;
    virtual bool isOpen() const = 0;
    // Number of received bytes waiting, -1 when the port is closed.
    virtual int bytesWaiting() = 0;
    // Returns at once with up to max bytes that are already there.
    virtual int read(std::uint8_t* dst, int max) = 0;
    // Rejected when the port refuses the write at once ("Write error").
    virtual WriteResult write(const std::uint8_t* src, int count) = 0;
    virtual void discardInput() = 0;
    virtual void discardOutput() = 0;
    // A port that can block until input arrives says so; waits that measure silence then
    // sleep on the port instead of looking every millisecond.
    virtual bool canWaitForInput() const { return false; }
    // Blocks up to ms until new bytes arrive; true when some did.
    virtual bool waitForInput(int /*ms*/) { return false; }
    virtual SerialDeviceKind deviceKind() const { return SerialDeviceKind::Device; }
    // Links that carry bus bytes as they are set the bus's baud rate (bits/s) and parity
    // code (0 NONE, 1 ODD, 2 EVEN), 8 data bits, 1 stop bit, on the port or the gateway.
    // Pending: poll lineChangeState() until the far end confirmed.
    virtual LineChange setLine(int /*baudRate*/, std::uint8_t /*parityCode*/) {
        return LineChange::Unsupported;
    }
    virtual LineChange lineChangeState() { return LineChange::Done; }
    // Once per connection, after a change the far end confirmed with a parity or stop size
    // other than the one asked for: what it runs at instead; empty otherwise.
    virtual std::string takeLineRemark() { return {}; }
    // The network round trip measured when the link was opened, in ms.
    virtual int roundTripMs() const { return 0; }
};

// Receive side of the UDP endpoint: holds the last datagram taken in. The listener
// thread calls deliver(); the window thread polls ready() and reads with take().
// The buffer and the ready mark change together under a mutex (the mark is read with
// acquire without it), so that a request armed while a datagram is delivered never sees
// the mark of a datagram that came before it.
class DatagramSlot {
  public:
    static constexpr std::size_t kCapacity = 10000;

    // Only datagrams from this IPv4 address (dotted text) are taken; empty accepts none.
    void setExpectedSender(const std::string& host);
    std::string expectedSender() const;

    // Listener thread. Returns true when the datagram was taken; empty ones never are.
    bool deliver(const std::string& senderHost, const std::uint8_t* data, std::size_t length,
                 bool snifferFlag);

    // Window thread, around a send: reply-ready := false, awaiting-reply := true. With
    // hardwareAnswerOnly only the hardware's own answer to a command ("Done...") ends the
    // wait: the bus frames a listening hardware passes on meanwhile are no answer (they
    // are queued for the sniffer while it listens, else dropped).
    void armForReply(bool hardwareAnswerOnly = false);
    bool ready() const { return ready_.load(std::memory_order_acquire); }
    bool awaiting() const { return awaiting_.load(std::memory_order_acquire); }
    // Copy of the stored datagram; the ready mark stays until the next armForReply().
    Bytes take() const;

    // While the sniffer listens, every datagram taken without a request is also queued in
    // arrival order, so that none is lost when several come before the reader looks.
    // A full queue refuses the datagram and counts it.
    static constexpr std::size_t kQueueLimit = 4096;
    bool takeQueued(Bytes& out);
    // Datagrams refused since the last call.
    std::size_t takeOverflow();
    void clearQueue();
    std::size_t queued() const;
    // Blocks up to ms (real time) until a datagram is queued; true when one is.
    bool waitQueued(int ms);

  private:
    mutable std::mutex mutex_;
    std::condition_variable queuedSignal_;
    std::string expected_;
    Bytes buffer_;
    std::deque<Bytes> queue_;
    std::size_t overflow_ = 0;
    bool answerHeld_ = false;  // the buffer holds the answer to the last request
    std::atomic<bool> awaiting_{false};
    std::atomic<bool> hardwareOnly_{false};
    std::atomic<bool> ready_{false};
};

// The hardware's answer to one of its own commands: a datagram that starts with "Done".
bool IsHardwareAnswer(const std::uint8_t* data, std::size_t length);

class DatagramPort {
  public:
    virtual ~DatagramPort() = default;
    virtual bool isActive() const = 0;
    // Sends one datagram; false when it could not be handed to the network stack.
    virtual bool sendTo(const std::string& host, std::uint16_t port, const std::uint8_t* data,
                        std::size_t length) = 0;
    virtual DatagramSlot& slot() = 0;
    // A request: from now on only host's datagrams are taken, and the slot awaits the
    // answer (armForReply) before the datagram goes out. An endpoint that receives on a
    // thread of its own arms there, after taking in what came before, so that a late
    // answer to an earlier request is never taken for this one.
    virtual bool sendRequest(const std::string& host, std::uint16_t port, const std::uint8_t* data,
                             std::size_t length, bool hardwareAnswerOnly);
    // Lets up to ms pass or a sniffed datagram arrive, whichever comes first. An endpoint
    // on its own thread waits on the slot; one driven by the clock lets the clock run.
    virtual void waitForDatagram(Clock& clock, int ms);
};

}  // namespace ms
