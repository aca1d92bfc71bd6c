// The transparent links of the real-time simulator: TCP gateways (raw, or telnet with
// the COM-PORT-OPTION) and what the level converter and the gateways send back. A
// gateway serves one client at a time; a second one is accepted and closed at once.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "RealTimeMaster.h"
#include "Wire.h"

namespace simapp {
namespace {

std::string Endpoint(const std::string& address, std::uint16_t port) {
    return address.find(':') != std::string::npos ? "[" + address + "]:" + std::to_string(port)
                                                  : address + ":" + std::to_string(port);
}

}  // namespace

std::string RealTimeMaster::openTcp(const std::string& address, std::uint16_t port, bool rfc2217,
                                    const sim::ComPortSetting& setting) {
    sockaddr_storage local{};
    socklen_t length = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&local);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&local);
    if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        length = sizeof *v4;
    } else if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        length = sizeof *v6;
    } else {
        return "not an IP address: " + address;
    }
    TcpGateway gateway;
    gateway.rfc2217 = rfc2217;
    gateway.start = setting;
    gateway.link.gapUs = 500000;  // pieces of one request may take a while over a network
    gateway.listener = ::socket(local.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (gateway.listener < 0) return "socket: " + std::string(std::strerror(errno));
    const int on = 1;
    ::setsockopt(gateway.listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(gateway.listener, reinterpret_cast<sockaddr*>(&local), length) != 0 ||
        ::listen(gateway.listener, 4) != 0) {
        const std::string error = "TCP " + Endpoint(address, port) + ": " + std::strerror(errno);
        ::close(gateway.listener);
        return error;
    }
    length = sizeof local;
    ::getsockname(gateway.listener, reinterpret_cast<sockaddr*>(&local), &length);
    gateway.port = ntohs(local.ss_family == AF_INET ? v4->sin_port : v6->sin6_port);
    tcp_.push_back(std::move(gateway));
    return {};
}

void RealTimeMaster::acceptTcp(TcpGateway& gateway) {
    const int client = ::accept4(gateway.listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (client < 0) return;
    if (gateway.client >= 0) {
        ::close(client);
        std::cerr << "meterscope-sim: TCP port " << gateway.port
                  << ": refused a second client (one at a time)" << std::endl;
        return;
    }
    const int on = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    gateway.client = client;
    ++gateway.connection;
    gateway.link.pending.clear();
    if (gateway.rfc2217) {
        gateway.telnet = std::make_unique<sim::TelnetComPort>(gateway.start);
        const ms::Bytes greeting = gateway.telnet->greeting();
        ::send(client, greeting.data(), greeting.size(), MSG_NOSIGNAL);
    }
}

void RealTimeMaster::closeTcpClient(TcpGateway& gateway) {
    if (gateway.client >= 0) ::close(gateway.client);
    gateway.client = -1;
    gateway.telnet.reset();
    gateway.link.pending.clear();
}

void RealTimeMaster::readTcp(std::size_t index) {
    TcpGateway& gateway = tcp_[index];
    std::uint8_t buffer[4096];
    const ssize_t n = ::recv(gateway.client, buffer, sizeof buffer, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) {
        closeTcpClient(gateway);
        return;
    }
    const std::int64_t now = nowUs();
    ms::Bytes data(buffer, buffer + n);
    sim::LineSetting line;
    std::uint32_t rate = gateway.start.baud;
    if (gateway.telnet) {
        ms::Bytes reply;
        data = gateway.telnet->receive(buffer, static_cast<std::size_t>(n), reply);
        if (!reply.empty() &&
            ::send(gateway.client, reply.data(), reply.size(), MSG_NOSIGNAL) < 0 &&
            errno != EAGAIN) {
            closeTcpClient(gateway);
            return;
        }
        line.combination = gateway.telnet->busSetting();
        rate = gateway.telnet->setting().baud;
    } else {
        const auto code = sim::BaudCodeForRate(static_cast<long>(gateway.start.baud));
        const ms::ParityRow* parity =
            ms::FindRow(ms::kParityRows, &ms::ParityRow::rfc2217, gateway.start.parity);
        if (code && gateway.start.dataSize == 8 && parity)
            line.combination = ms::Combination{*code, parity->code};
    }
    if (data.empty()) return;
    std::vector<ms::Bytes> received;
    auto outputs =
        engine_.transparentInput(gateway.link, now, data.data(), data.size(), line, received);
    for (auto& unit : received) log(sim::Direction::FromPc, sim::LinkSide::Tcp, unit);
    scheduleTransparent(now, Side::Tcp, index, gateway.connection, data, static_cast<int>(rate),
                        std::move(outputs));
}

void RealTimeMaster::sendTcp(std::size_t index, const Event& event) {
    TcpGateway& gateway = tcp_[index];
    if (gateway.client < 0 || (event.connection != 0 && event.connection != gateway.connection))
        return;
    const ms::Bytes bytes = gateway.telnet ? sim::TelnetComPort::Escape(event.bytes) : event.bytes;
    if (::send(gateway.client, bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0) {
        if (errno != EAGAIN) closeTcpClient(gateway);
        return;  // a full socket drops bytes, as a line would
    }
    if (!event.logged.empty()) log(sim::Direction::ToPc, sim::LinkSide::Tcp, event.logged);
}

// Every answer byte goes out once its last bit is in, so answers reach a TCP client in
// pieces as they do through a gateway. The echo comes at the wire time of the bytes
// received (at once when the rate is not a standard one).
void RealTimeMaster::scheduleTransparent(std::int64_t now, Side side, std::size_t tcp,
                                         std::uint64_t connection, const ms::Bytes& input,
                                         int echoRate, std::vector<sim::Output> outputs) {
    auto event = [&](std::uint8_t byte) {
        Event e;
        e.side = side;
        e.tcp = tcp;
        e.connection = connection;
        e.bytes = {byte};
        return e;
    };
    if (echo_) {
        const std::int64_t byteUs = echoRate > 0 ? sim::ByteTimeUs(echoRate) : 0;
        for (std::size_t i = 0; i < input.size(); ++i) {
            Event e = event(input[i]);
            if (i + 1 == input.size()) e.logged = input;
            schedule(now + static_cast<std::int64_t>(i + 1) * byteUs, std::move(e));
        }
    }
    for (auto& out : outputs) {
        for (std::size_t i = 0; i < out.bytes.size(); ++i) {
            Event e = event(out.bytes[i]);
            if (i + 1 == out.bytes.size()) e.logged = out.bytes;
            schedule(now + out.byteUs[i], std::move(e));
        }
    }
}

}  // namespace simapp
