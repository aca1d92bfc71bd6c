#pragma once
// An open link to the bus, one class per kind, each doing its kind's own work: setting the
// bus to a combination (the QD4091's hardware commands, a converter's port, a gateway's
// serial side through RFC 2217), the pause that follows, describing itself for messages,
// and reporting that it went away. The bus holds the open link: the kind in force is the
// kind of what was opened.
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "bus/AnswerTiming.h"
#include "bus/Codes.h"
#include "bus/Link.h"
#include "link/LinkAddress.h"
#include "link/LinkError.h"
#include "link/LinkKinds.h"

struct addrinfo;

namespace ms {

class Bus;

// A UDP endpoint the platform provides (sockets on a listener thread).
class DatagramEndpoint : public DatagramPort {
  public:
    // Binds the socket; true when active. On failure the reason goes to error.
    virtual bool activate(std::string& error) = 0;
    // Unbinds the socket: the local port is free for the next link.
    virtual void deactivate() = 0;
    virtual int localPort() const = 0;
};

struct LinkOpenContext {
    // A level converter's port opens at the bus's rate (bits/s) of the combination in force.
    int busBaudRate = 2400;
    // Runs about every 10 ms while a gateway's name look-up, connect and negotiation are
    // waited for, so that a window's events keep running.
    std::function<void()> waitHook;
    int gatewayTimeoutMs = 5000;
    // How a gateway's host name becomes addresses (getaddrinfo when empty), and the
    // longest wait for it.
    std::function<int(const std::string& host, const std::string& service, const addrinfo& hints,
                      addrinfo** found)>
        nameLookup;
    int nameLookupTimeoutMs = 5000;
    // The UDP endpoint of this platform; snifferFlag is read by its listener for every
    // datagram. Without it the UDP kind cannot be opened.
    std::function<std::unique_ptr<DatagramEndpoint>(const std::atomic<bool>& snifferFlag)> makeDatagramEndpoint;
    const std::atomic<bool>* snifferFlag = nullptr;
};

// How setting the bus to a combination went.
struct LineOutcome {
    bool taken = false;       // the link runs the bus at the combination now
    LinkFailure failure;      // why not
    std::string remark;       // taken, but the far end named a different parity or stop size
};

class BusLink {
  public:
    BusLink(LinkKind kind, ByteStream* stream, DatagramPort* datagrams);
    virtual ~BusLink();
    BusLink(const BusLink&) = delete;
    BusLink& operator=(const BusLink&) = delete;

    const LinkKindInfo& info() const { return InfoOf(kind_); }
    LinkKind kind() const { return kind_; }
    // What the bus reads and writes: a byte stream, or datagrams.
    ByteStream* stream() const { return stream_; }
    DatagramPort* datagrams() const { return datagrams_; }

    // Sets the bus to the combination, through the bus's exchanges where the hardware
    // answers its own commands.
    virtual LineOutcome setCombination(Bus& bus, Combination combination) = 0;
    // The pause after a new combination before frames go out at it.
    int settleMs(const AnswerTiming& timing) const;
    // For messages: "the serial device /dev/ttyUSB0", "the gateway host:port".
    virtual std::string where() const = 0;
    virtual bool isOpen() const;
    virtual void close() {}
    // Between operations: notices a link that went away (the lost handler is called)
    // without taking any data.
    virtual void checkAlive() {}
    // Called once when the link goes away under the program: where() and the reason.
    void setLostHandler(std::function<void(const std::string& where, const std::string& reason)> handler) {
        lost_ = std::move(handler);
    }
    // Called once per connection when a level converter echoes what is sent.
    virtual void setEchoNotice(std::function<void()>) {}
    // The address every datagram goes to (the UDP kind); empty for the streams.
    virtual std::string peerHost() const { return {}; }

  protected:
    void reportLost(const std::string& reason) {
        if (lost_) lost_(where(), reason);
    }

    LinkKind kind_;
    ByteStream* stream_;
    DatagramPort* datagrams_;

  private:
    std::function<void(const std::string&, const std::string&)> lost_;
};

// A link of a kind over ports that someone else owns and opened (an in-process simulator,
// a test's port): the kind's own work on them, nothing to open or close.
// A UDP link sends to peer.
std::unique_ptr<BusLink> LinkOver(LinkKind kind, ByteStream* stream, DatagramPort* datagrams = nullptr,
                                  std::string peer = {});

// Opens the link at the address: null with the failure filled in when it cannot.
std::unique_ptr<BusLink> OpenLink(const LinkAddress& address, const LinkOpenContext& context,
                                  LinkFailure& failure);

// The message of a QD4091 Ethernet side that did not take its setting.
inline constexpr const char* kMasterEthernetInitError = "Error in Init M-Bus Analyzer Ethernet!";

}  // namespace ms
