#pragma once
// The links that carry bus bytes as they are (a level converter's serial port, a TCP
// gateway raw or with RFC 2217), one open at a time, all read through one echo filter.
#include <functional>
#include <string>

#include "link/EchoFilter.h"
#include "link/TcpLink.h"
#include "link/TermiosSerialLink.h"

namespace ms {

class StreamLinks {
  public:
    StreamLinks();
    StreamLinks(const StreamLinks&) = delete;
    StreamLinks& operator=(const StreamLinks&) = delete;

    // Each closes whatever was open first; empty on success, else why it failed.
    std::string openConverter(const std::string& device, int baudRate);
    std::string openGateway(const std::string& host, std::uint16_t port, TcpLink::Mode mode,
                            int timeoutMs = 5000);
    void close();
    bool isOpen() const { return echo_.isOpen(); }
    // What the bus reads and writes.
    SerialPort& port() { return echo_; }
    // "the serial device /dev/ttyUSB0" or "the gateway host:port".
    std::string where() const;
    // Between operations: notices a link that went away (handler called) without taking data.
    void checkAlive();

    // Called once when the open link goes away: where() and the system's reason.
    void setLostHandler(std::function<void(const std::string& where, const std::string& reason)> h);
    // Called once per connection when the converter echoes what is sent.
    void setEchoNotice(std::function<void()> notice) { echo_.setEchoNotice(std::move(notice)); }

    TermiosSerialLink& converter() { return converter_; }
    TcpLink& gateway() { return gateway_; }

  private:
    TermiosSerialLink converter_;
    TcpLink gateway_;
    EchoFilter echo_;
    std::function<void(const std::string&, const std::string&)> lost_;
};

}  // namespace ms
