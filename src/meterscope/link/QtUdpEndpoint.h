#pragma once
// The UDP endpoint towards the Ethernet master: one socket on its own listener thread,
// bound on activation to the configured address and local port (502 by default).
// Received datagrams go to slot().deliver() on the listener thread; sendTo() is called
// from the window thread and sends from the same socket.
#include <QHostAddress>
#include <QString>
#include <QThread>
#include <atomic>
#include <functional>
#include <memory>

#include "link/BusLink.h"

namespace ms {

class UdpSocketWorker;

struct UdpEndpointConfig {
    QHostAddress bindAddress = QHostAddress::AnyIPv4;
    quint16 localPort = 502;
    // Destination port of every datagram; 0 sends to the port the caller names.
    quint16 remotePort = 0;

    // The program's setting: METERSCOPE_UDP_BIND (an IPv4 address, default all) and
    // METERSCOPE_UDP_PORT (local and destination port, default 502).
    static UdpEndpointConfig fromEnvironment();
};

class QtUdpEndpoint : public DatagramEndpoint {
public:
    // snifferFlag is read on the listener thread for every datagram.
    QtUdpEndpoint(const std::atomic<bool>& snifferFlag, UdpEndpointConfig config = {});
    ~QtUdpEndpoint() override;
    QtUdpEndpoint(const QtUdpEndpoint&) = delete;
    QtUdpEndpoint& operator=(const QtUdpEndpoint&) = delete;

    // Binds the socket; true when active (also when it already was). On failure the
    // socket's error text goes to *error.
    bool activate(QString* error = nullptr);
    bool activate(std::string& error) override;
    void deactivate() override;
    int localPort() const override { return config_.localPort; }
    bool isActive() const override { return active_.load(std::memory_order_acquire); }
    const UdpEndpointConfig& config() const { return config_; }

    // Also makes host the only sender whose datagrams are taken.
    bool sendTo(const std::string& host, std::uint16_t port, const std::uint8_t* data,
                std::size_t length) override;
    // Arms the slot and sends on the listener thread, after the datagrams that came
    // before the request were taken in.
    bool sendRequest(const std::string& host, std::uint16_t port, const std::uint8_t* data,
                     std::size_t length, bool hardwareAnswerOnly) override;
    DatagramSlot& slot() override { return slot_; }
    // Datagrams come on the listener thread: wait on the slot, not on the clock.
    void waitForDatagram(Clock&, int ms) override { slot_.waitQueued(ms); }

private:
    UdpEndpointConfig config_;
    DatagramSlot slot_;
    QThread thread_;
    UdpSocketWorker* worker_ = nullptr;  // lives on thread_
    std::atomic<bool> active_{false};
};

// The endpoints of the links the program opens (Connection), with the configuration given.
std::function<std::unique_ptr<DatagramEndpoint>(const std::atomic<bool>&)> QtUdpEndpointMaker(
    UdpEndpointConfig config = UdpEndpointConfig::fromEnvironment());

// Dotted IPv4 text of an address, also for IPv4-mapped IPv6 senders; empty otherwise.
QString Ipv4Text(const QHostAddress& address);

}  // namespace ms
