#pragma once
// A TCP gateway in front of the bus: raw ("TCP server" mode, bytes as they are) or with
// RFC 2217, where the program sets the gateway's serial side through telnet options.
// Plain POSIX sockets, non-blocking; the waiting loops poll it as they poll a serial port.
#include <functional>
#include <string>

#include <netdb.h>

#include "bus/Link.h"
#include "link/PolledStream.h"
#include "link/Telnet.h"

namespace ms {

class TcpLink : public PolledStream {
  public:
    enum class Mode { Raw, Rfc2217 };


    // Connects within timeoutMs; with RFC 2217 also waits for the gateway to agree to
    // COM-PORT-OPTION. Returns an empty text on success, else why it failed.
    std::string open(const std::string& host, std::uint16_t port, Mode mode, int timeoutMs = 5000);
    void close();
    // Looks whether the gateway is still there without taking any data; false (and the
    // lost handler called) when the connection has gone.
    bool checkAlive();
    const std::string& host() const { return host_; }
    std::uint16_t port() const { return port_; }
    Mode mode() const { return mode_; }

    WriteResult write(const std::uint8_t* src, int count) override;
    void discardInput() override;
    void discardOutput() override {}
    SerialDeviceKind deviceKind() const override { return SerialDeviceKind::Network; }
    LineChange setLine(int baudRate, std::uint8_t parityCode) override;
    LineChange lineChangeState() override;
    std::string takeLineRemark() override;
    int roundTripMs() const override { return roundTripMs_; }

    // How a host name becomes addresses; getaddrinfo unless replaced. It runs on a worker
    // thread, so that a slow name service cannot hold the caller past the time-out.
    using NameLookup = std::function<int(const std::string& host, const std::string& service,
                                         const addrinfo& hints, addrinfo** found)>;
    void setNameLookup(NameLookup lookup) { lookup_ = std::move(lookup); }
    // The longest wait for the look-up (within open's own time-out).
    void setNameLookupTimeoutMs(int ms) { lookupTimeoutMs_ = ms; }
    // Called about every 10 ms while open() waits (look-up, connect, negotiation), so that
    // a window's events keep running.
    void setWaitHook(std::function<void()> hook) { waitHook_ = std::move(hook); }

  private:
    // Takes what the socket holds (telnet decoded into rx_); false once the link is lost.
    bool pump() override;
    bool sendAll(const Bytes& bytes);

    Mode mode_ = Mode::Raw;
    std::string host_;
    std::uint16_t port_ = 0;
    int roundTripMs_ = 0;
    TelnetCodec telnet_;
    // Resolves host_ within timeoutMs; empty on success, else why not.
    std::string resolve(const std::string& service, int timeoutMs, addrinfo** found);
    // Polls fd_ for `events` up to ms in short slices with the wait hook between them.
    int pollWaiting(int fd, short events, int ms);

    bool linePending_ = false;
    std::uint32_t requestedRate_ = 0;
    std::uint8_t requestedParity_ = 0;  // in RFC 2217 terms
    bool lineRemarked_ = false;         // a different parity or stop size was named
    std::string lineRemark_;
    NameLookup lookup_;
    int lookupTimeoutMs_ = 5000;
    std::function<void()> waitHook_;
};

// "host:port" for messages; IPv6 addresses in brackets.
std::string HostPortText(const std::string& host, std::uint16_t port);

}  // namespace ms
