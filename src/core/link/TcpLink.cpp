#include "link/TcpLink.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "bus/Codes.h"

namespace ms {
namespace {

using SteadyClock = std::chrono::steady_clock;

int MsSince(SteadyClock::time_point start) {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start).count());
}

std::string SystemText(int error) { return std::strerror(error); }

constexpr int kWaitSliceMs = 10;  // between two calls of the wait hook

// Waits for a non-blocking connect; 0 when connected, else the errno.
template <class Wait>
int FinishConnect(int fd, Wait wait) {
    const int ready = wait(fd, POLLOUT);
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

    addrinfo* found = nullptr;
    const auto start = SteadyClock::now();
    if (std::string why = resolve(std::to_string(port), std::min(timeoutMs, lookupTimeoutMs_), &found);
        !why.empty())
        return why;

    std::string failure = "no address";
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            failure = SystemText(errno);
            continue;
        }
        int error = ::connect(fd, a->ai_addr, a->ai_addrlen) == 0 ? 0 : errno;
        const auto tried = SteadyClock::now();
        if (error == EINPROGRESS) error = FinishConnect(fd, [&](int connecting, short events) {
            return pollWaiting(connecting, events, std::max(timeoutMs - MsSince(start), 1));
        });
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
            if (pollWaiting(fd_, POLLIN, std::max(timeoutMs - MsSince(start), 1)) > 0) pump();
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

std::string TcpLink::resolve(const std::string& service, int timeoutMs, addrinfo** found) {
    // The look-up runs on its own thread; one that outlives the wait is left to finish
    // and frees its own result.
    struct Job {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        bool abandoned = false;
        int rc = 0;
        addrinfo* found = nullptr;
    };
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    NameLookup lookup = lookup_;
    if (!lookup)
        lookup = [](const std::string& name, const std::string& port, const addrinfo& wanted, addrinfo** result) {
            return ::getaddrinfo(name.c_str(), port.c_str(), &wanted, result);
        };
    auto job = std::make_shared<Job>();
    try {
        std::thread([job, lookup = std::move(lookup), host = host_, service, hints] {
            addrinfo* result = nullptr;
            const int rc = lookup(host, service, hints, &result);
            std::lock_guard lock(job->mutex);
            if (job->abandoned) {
                if (rc == 0 && result != nullptr) ::freeaddrinfo(result);
                return;
            }
            job->rc = rc;
            job->found = rc == 0 ? result : nullptr;
            job->finished = true;
            job->done.notify_all();
        }).detach();
    } catch (const std::system_error& e) {
        return std::string("the host name look-up could not start (") + e.what() + ")";
    }
    const auto start = SteadyClock::now();
    std::unique_lock lock(job->mutex);
    while (!job->finished) {
        const int left = timeoutMs - MsSince(start);
        if (left <= 0) {
            job->abandoned = true;
            return "no answer from the name service within " + std::to_string((timeoutMs + 999) / 1000) + " s";
        }
        job->done.wait_for(lock, std::chrono::milliseconds(std::min(left, kWaitSliceMs)));
        if (waitHook_ && !job->finished) {
            lock.unlock();
            waitHook_();
            lock.lock();
        }
    }
    if (job->rc != 0) return std::string("host not found (") + ::gai_strerror(job->rc) + ")";
    *found = job->found;
    return {};
}

int TcpLink::pollWaiting(int fd, short events, int ms) {
    const auto start = SteadyClock::now();
    for (;;) {
        const int left = ms - MsSince(start);
        pollfd p{fd, events, 0};
        const int slice = waitHook_ ? std::min(left, kWaitSliceMs) : left;
        const int ready = ::poll(&p, 1, std::max(slice, 0));
        if (ready != 0 || left <= 0) return ready;
        if (waitHook_) waitHook_();
    }
}

void TcpLink::close() {
    closeStream();
    linePending_ = false;
    lineRemarked_ = false;
    lineRemark_.clear();
}

bool TcpLink::pump() {
    if (fd_ < 0) return false;
    std::uint8_t chunk[4096];
    // Bounded per call: a flood (data or mere telnet commands) leaves the rest for the
    // next look, and the waits around it keep their time-outs.
    for (std::size_t taken = 0; taken < kTakePerCall;) {
        const ssize_t got = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
        if (got > 0) {
            taken += static_cast<std::size_t>(got);
            if (mode_ == Mode::Raw) {
                rx_.insert(rx_.end(), chunk, chunk + got);
            } else {
                Bytes reply;
                telnet_.feed(chunk, static_cast<std::size_t>(got), rx_, reply);
                if (!reply.empty() && !sendAll(reply)) return false;
            }
            if (!withinCeiling()) return false;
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
    return true;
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
    requestedParity_ = ParityRfc2217(parityCode);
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
    // The gateway answers with the rate it now runs at. Parity and stop size do not fail
    // the change (a gateway in front of a pseudo-terminal reports no parity, as the
    // terminal has none), but a difference is named once per connection.
    const bool done = *line.baudRate == requestedRate_ && *line.dataSize == 8;
    if (done && !lineRemarked_ && (*line.parity != requestedParity_ || *line.stopSize != 1)) {
        static constexpr const char* kParity[] = {"?", "NONE", "ODD", "EVEN", "MARK", "SPACE"};
        static constexpr const char* kStop[] = {"?", "1", "2", "1.5"};
        const auto name = [](auto& names, std::uint8_t value) {
            return value < std::size(names) ? std::string(names[value]) : std::to_string(value);
        };
        lineRemark_ = "the gateway confirmed parity " + name(kParity, *line.parity) + ", stop bits " +
                      name(kStop, *line.stopSize) + " where parity " + name(kParity, requestedParity_) +
                      ", stop bits 1 were asked for";
        lineRemarked_ = true;
    }
    return done ? LineChange::Done : LineChange::Failed;
}

std::string TcpLink::takeLineRemark() { return std::exchange(lineRemark_, std::string()); }

}  // namespace ms
