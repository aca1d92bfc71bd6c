#pragma once
// A TCP gateway in front of the bus: raw ("TCP server" mode, bytes as they are) or with
// RFC 2217, where the program sets the gateway's serial side through telnet options.
// Plain POSIX sockets, non-blocking; the waiting loops poll it as they poll a serial port.
#include <functional>
#include <string>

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
    int roundTripMs() const override { return roundTripMs_; }

  private:
    // Takes what the socket holds (telnet decoded into rx_); false once the link is lost.
    bool pump() override;
    bool sendAll(const Bytes& bytes);

    Mode mode_ = Mode::Raw;
    std::string host_;
    std::uint16_t port_ = 0;
    int roundTripMs_ = 0;
    TelnetCodec telnet_;
    bool linePending_ = false;
    std::uint32_t requestedRate_ = 0;
};

// "host:port" for messages; IPv6 addresses in brackets.
std::string HostPortText(const std::string& host, std::uint16_t port);

}  // namespace ms
