#include "link/TcpLink.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ms {
namespace {

using SteadyClock = std::chrono::steady_clock;

int MsSince(SteadyClock::time_point start) {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start).count());
}

std::string SystemText(int error) { return std::strerror(error); }

// Waits for a non-blocking connect; 0 when connected, else the errno.
int FinishConnect(int fd, int timeoutMs) {
    pollfd p{fd, POLLOUT, 0};
    const int ready = ::poll(&p, 1, timeoutMs);
    if (ready == 0) return ETIMEDOUT;
    if (ready < 0) return errno;
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
    return error;
}

}  // namespace

std::string HostPortText(const std::string& host, std::uint16_t port) {
    const bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::string TcpLink::open(const std::string& host, std::uint16_t port, Mode mode, int timeoutMs) {
    close();
    host_ = host;
    port_ = port;
    mode_ = mode;
    telnet_ = TelnetCodec{};
    if (host.empty()) return "no host name or address";
    if (port == 0) return "no TCP port";

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0)
        return std::string("host not found (") + ::gai_strerror(rc) + ")";

    std::string failure = "no address";
    const auto start = SteadyClock::now();
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            failure = SystemText(errno);
            continue;
        }
        int error = ::connect(fd, a->ai_addr, a->ai_addrlen) == 0 ? 0 : errno;
        const auto tried = SteadyClock::now();
        if (error == EINPROGRESS) error = FinishConnect(fd, std::max(timeoutMs - MsSince(start), 1));
        if (error != 0) {
            failure = SystemText(error);
            ::close(fd);
            continue;
        }
        // The connect's own round trip (SYN, SYN-ACK), at least 1 ms once it took any.
        roundTripMs_ = MsSince(tried);
        fd_ = fd;
        break;
    }
    ::freeaddrinfo(found);
    if (fd_ < 0) return failure;

    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    if (mode_ == Mode::Rfc2217) {
        const auto asked = SteadyClock::now();
        if (!sendAll(TelnetCodec::Greeting())) return "the connection broke while opening it";
        while (!telnet_.comPortAgreed() && fd_ >= 0 && MsSince(start) < timeoutMs) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, std::max(timeoutMs - MsSince(start), 1)) > 0) pump();
        }
        if (fd_ < 0) return "the connection was closed while opening it";
        if (telnet_.comPortAgreed() != true) {
            const bool refused = telnet_.comPortAgreed().has_value();
            close();
            return refused ? "the gateway refuses RFC 2217 (COM-PORT-OPTION)"
                           : "the gateway does not answer RFC 2217 (COM-PORT-OPTION)";
        }
        roundTripMs_ = std::max(roundTripMs_, MsSince(asked));
    }
    return {};
}

void TcpLink::close() {
    closeStream();
    linePending_ = false;
}

bool TcpLink::pump() {
    if (fd_ < 0) return false;
    std::uint8_t chunk[4096];
    for (;;) {
        const ssize_t got = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
        if (got > 0) {
            if (mode_ == Mode::Raw) {
                rx_.insert(rx_.end(), chunk, chunk + got);
            } else {
                Bytes reply;
                telnet_.feed(chunk, static_cast<std::size_t>(got), rx_, reply);
                if (!reply.empty() && !sendAll(reply)) return false;
            }
            continue;
        }
        if (got == 0) {
            lose("the gateway closed the connection");
            return false;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
        lose(SystemText(errno));
        return false;
    }
}

bool TcpLink::sendAll(const Bytes& bytes) {
    std::size_t sent = 0;
    while (fd_ >= 0 && sent < bytes.size()) {
        const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The gateway is not taking bytes: a second at most, then it counts as gone.
            pollfd p{fd_, POLLOUT, 0};
            if (::poll(&p, 1, 1000) > 0) continue;
            lose("the gateway does not take data");
            return false;
        }
        lose(n < 0 ? SystemText(errno) : "the connection broke");
        return false;
    }
    return fd_ >= 0;
}

bool TcpLink::checkAlive() {
    if (fd_ < 0) return false;
    std::uint8_t probe = 0;
    const ssize_t got = ::recv(fd_, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
    if (got == 0) {
        lose("the gateway closed the connection");
        return false;
    }
    if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        lose(SystemText(errno));
        return false;
    }
    return true;
}

WriteResult TcpLink::write(const std::uint8_t* src, int count) {
    if (fd_ < 0) return WriteResult::Rejected;
    if (count <= 0) return WriteResult::Ok;
    const Bytes out = mode_ == Mode::Rfc2217 ? TelnetCodec::EncodeData(src, static_cast<std::size_t>(count))
                                             : Bytes(src, src + count);
    return sendAll(out) ? WriteResult::Ok : WriteResult::Rejected;
}

void TcpLink::discardInput() {
    pump();
    rx_.clear();
}

LineChange TcpLink::setLine(int baudRate, std::uint8_t parityCode) {
    if (mode_ != Mode::Rfc2217) return LineChange::Unsupported;
    if (fd_ < 0 || baudRate <= 0) return LineChange::Failed;
    telnet_.clearLine();
    requestedRate_ = static_cast<std::uint32_t>(baudRate);
    if (!sendAll(TelnetCodec::SetLine(requestedRate_, parityCode))) return LineChange::Failed;
    linePending_ = true;
    return lineChangeState();
}

LineChange TcpLink::lineChangeState() {
    if (!linePending_) return LineChange::Done;
    if (!pump()) return LineChange::Failed;
    const TelnetCodec::LineState& line = telnet_.line();
    if (!line.complete()) return LineChange::Pending;
    linePending_ = false;
    // The gateway answers with the rate it now runs at. Parity is not compared: a gateway
    // in front of a pseudo-terminal reports none, as the terminal has none.
    return *line.baudRate == requestedRate_ && *line.dataSize == 8 ? LineChange::Done : LineChange::Failed;
}

}  // namespace ms
