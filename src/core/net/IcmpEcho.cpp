/*
 * Sends one ICMP echo request and works out what came back, through a socket or through a child
 * process. echo() checks the address, lets open() settle the way, and hands the request to
 * echoSocket or echoProgram. The way and its descriptor are kept for later calls, so open() does
 * its work once it has succeeded only on the first of them. Both waiting loops call the idle
 * callback in short steps. Outside Unix a second set of definitions answers every request with
 * Unavailable.
 */
#include "net/IcmpEcho.h"

#if defined(__unix__)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

extern char** environ;

namespace ms {
namespace {

constexpr std::uint8_t kEchoRequest = 8;
constexpr std::uint8_t kEchoReply = 0;
constexpr std::size_t kHeader = 8;
constexpr std::size_t kPayload = 32;

// Adds the data as big-endian 16-bit words, folds the carries back in and returns the complement.
// The checksum field itself must be zero while this runs. An odd last byte counts as the high half
// of a word: the single byte 0x08 adds 0x0800 and gives 0xF7FF.
std::uint16_t InternetChecksum(const std::uint8_t* data, std::size_t size) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < size; i += 2) sum += (data[i] << 8) | data[i + 1];
    if (size % 2) sum += data[size - 1] << 8;
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

// Reads errno, so it has to run directly after the call that failed.
std::string ErrnoText(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

}  // namespace

const char* EchoMethodName(EchoMethod method) {
    switch (method) {
        case EchoMethod::Auto:
            return "automatic";
        case EchoMethod::PingSocket:
            return "ping socket";
        case EchoMethod::RawSocket:
            return "raw socket";
        case EchoMethod::Program:
            return "ping program";
    }
    return "";
}

// Only the low 16 bits of the process id fit the identifier field: 70000 becomes 4464.
IcmpEcho::IcmpEcho(EchoMethod method, std::string pingProgram)
    : wanted_(method),
      pingProgram_(std::move(pingProgram)),
      id_(static_cast<std::uint16_t>(::getpid())) {}

IcmpEcho::~IcmpEcho() {
    if (fd_ >= 0) ::close(fd_);
}

bool IcmpEcho::open(std::string& error) {
    // method_ leaves Auto only on success, so a settled way is reused and a failed open is tried
    // again by the next echo().
    if (method_ != EchoMethod::Auto) return true;
    if (wanted_ == EchoMethod::Auto || wanted_ == EchoMethod::PingSocket) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
        if (fd_ >= 0) {
            method_ = EchoMethod::PingSocket;
            return true;
        }
        error = ErrnoText("ping socket");
        // A way that was asked for by name ends here with its own error; Auto goes on to the next
        // one.
        if (wanted_ == EchoMethod::PingSocket) return false;
    }
    if (wanted_ == EchoMethod::Auto || wanted_ == EchoMethod::RawSocket) {
        fd_ = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
        if (fd_ >= 0) {
            method_ = EchoMethod::RawSocket;
            return true;
        }
        error = ErrnoText("raw socket");
        if (wanted_ == EchoMethod::RawSocket) return false;
    }
    // Nothing is tested for the program: whether it can be started shows only in echoProgram.
    method_ = EchoMethod::Program;
    return true;
}

EchoResult IcmpEcho::echo(const std::string& address, int timeoutMs) {
    in_addr target{};
    // inet_pton takes only four decimal parts: no names, no octal, no short forms.
    if (::inet_pton(AF_INET, address.c_str(), &target) != 1)
        return {EchoOutcome::Error, "\"" + address + "\" is no IPv4 address"};
    std::string error;
    if (!open(error)) return {EchoOutcome::Unavailable, error};
    if (method_ == EchoMethod::Program) return echoProgram(address, timeoutMs);
    return echoSocket(target.s_addr, timeoutMs);
}

// `address` is in network byte order, as inet_pton left it, so it goes into the socket address and
// is compared with the sender without conversion.
EchoResult IcmpEcho::echoSocket(std::uint32_t address, int timeoutMs) {
    // A fresh number for each request lets the loop below drop a late reply to an earlier one. It
    // wraps from 65535 to 0.
    const std::uint16_t sequence = ++sequence_;
    std::uint8_t packet[kHeader + kPayload] = {};
    packet[0] = kEchoRequest;
    packet[4] = static_cast<std::uint8_t>(id_ >> 8);
    packet[5] = static_cast<std::uint8_t>(id_);
    packet[6] = static_cast<std::uint8_t>(sequence >> 8);
    packet[7] = static_cast<std::uint8_t>(sequence);
    // The filler runs from 'a' to 'w' and starts again, so payload byte 23 is 'a' once more.
    for (std::size_t i = 0; i < kPayload; ++i)
        packet[kHeader + i] = static_cast<std::uint8_t>('a' + i % 23);
    // Bytes 2 and 3 are still zero here, as the checksum needs; they are filled in afterwards,
    // high byte first.
    const std::uint16_t sum = InternetChecksum(packet, sizeof packet);
    packet[2] = static_cast<std::uint8_t>(sum >> 8);
    packet[3] = static_cast<std::uint8_t>(sum);

    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = address;
    if (::sendto(fd_, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0)
        return {EchoOutcome::Error, ErrnoText("sending the echo request")};

    using Steady = std::chrono::steady_clock;
    // The deadline is fixed once, so packets that are dropped below do not lengthen the wait.
    const auto deadline = Steady::now() + std::chrono::milliseconds(timeoutMs);
    std::vector<std::uint8_t> buffer(65536);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()).count();
        if (left <= 0) return {EchoOutcome::NoReply, {}};
        pollfd p{fd_, POLLIN, 0};
        // With an idle callback the wait is cut into slices of at most 10 ms; without one a single
        // poll may take all the time left.
        const int slice =
            idle_ ? static_cast<int>(std::min<long long>(left, 10)) : static_cast<int>(left);
        const int ready = ::poll(&p, 1, slice);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return {EchoOutcome::Error, ErrnoText("waiting for the reply")};
        if (ready == 0) {
            if (idle_) idle_();
            continue;
        }
        sockaddr_in from{};
        socklen_t fromSize = sizeof from;
        const ssize_t got = ::recvfrom(fd_, buffer.data(), buffer.size(), 0,
                                       reinterpret_cast<sockaddr*>(&from), &fromSize);
        if (got < 0) continue;
        if (from.sin_addr.s_addr != address) continue;
        std::size_t at = 0;
        if (method_ == EchoMethod::RawSocket) {
            // A raw socket hands over the IP header too; it also sees every other
            // echo traffic of the host, so the identifier must be ours.
            if (got < 20) continue;
            // The low four bits of the first byte give the IP header length in 32-bit words: 0x45
            // means 5 * 4 = 20 bytes, and options make it longer.
            at = static_cast<std::size_t>(buffer[0] & 0x0F) * 4;
        }
        // This also covers a header length that reaches past the bytes received, so the reads
        // below stay inside the packet.
        if (static_cast<std::size_t>(got) < at + kHeader) continue;
        const std::uint8_t* icmp = buffer.data() + at;
        // When the target is this host, a raw socket sees the request as well; its type is not a
        // reply.
        if (icmp[0] != kEchoReply) continue;
        const std::uint16_t id = static_cast<std::uint16_t>((icmp[4] << 8) | icmp[5]);
        const std::uint16_t seq = static_cast<std::uint16_t>((icmp[6] << 8) | icmp[7]);
        if (seq != sequence) continue;
        if (method_ == EchoMethod::RawSocket && id != id_)
            continue;  // the kernel sets a ping socket's
        const std::size_t data = static_cast<std::size_t>(got) - at - kHeader;
        return {data > 0 ? EchoOutcome::Reply : EchoOutcome::ReplyNoData, {}};
    }
}

EchoResult IcmpEcho::echoProgram(const std::string& address, int timeoutMs) {
    // iputils ping: one request, numeric output only, the wait in seconds.
    const std::string wait =
        std::to_string(timeoutMs / 1000) + "." + std::to_string(timeoutMs % 1000 / 100);
    // The program is started without a shell, and "--" ends the options, so the address is taken
    // as an operand only.
    std::vector<std::string> args{pingProgram_, "-n", "-q", "-c", "1", "-W", wait, "--", address};
    std::vector<char*> argv;
    // argv points into the strings of args, so args must stay unchanged until the spawn is done.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // posix_spawnp returns the error number instead of setting errno, hence strerror(rc) below.
    const int rc =
        ::posix_spawnp(&pid, pingProgram_.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return {EchoOutcome::Unavailable, "neither an ICMP socket nor the program " + pingProgram_ +
                                              " is available: " + std::strerror(rc)};
    int status = 0;
    for (;;) {
        // With WNOHANG a result of 0 means the child still runs. Without an idle callback the call
        // blocks and does not return 0, so idle_ is set wherever it is called below.
        const pid_t done = ::waitpid(pid, &status, idle_ ? WNOHANG : 0);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) return {EchoOutcome::Error, pingProgram_ + " vanished"};
        if (done == 0) {
            idle_();
            ::usleep(10000);
        }
    }
    // The exit status is the only evidence, as the output is thrown away: 0 is a reply, 1 is none.
    // ReplyNoData cannot be told apart on this way.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {EchoOutcome::Reply, {}};
    if (WIFEXITED(status) && WEXITSTATUS(status) == 1) return {EchoOutcome::NoReply, {}};
    return {EchoOutcome::Error, pingProgram_ + " failed for " + address};
}

}  // namespace ms

#else

namespace ms {

const char* EchoMethodName(EchoMethod) {
    return "none";
}

IcmpEcho::IcmpEcho(EchoMethod method, std::string pingProgram)
    : wanted_(method), pingProgram_(std::move(pingProgram)), id_(0) {}

IcmpEcho::~IcmpEcho() = default;

EchoResult IcmpEcho::echo(const std::string&, int) {
    return {EchoOutcome::Unavailable, "ICMP echo is not available on this platform"};
}

}  // namespace ms

#endif
