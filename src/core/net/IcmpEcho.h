#pragma once
// One ICMP echo request and its reply. Three ways, tried in this order when the way is
// left to the class: the unprivileged ping socket (Linux, when the user's group lies in
// net.ipv4.ping_group_range), a raw socket (root or CAP_NET_RAW), and the system's
// ping program run with an argument list.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

namespace ms {

enum class EchoMethod { Auto, PingSocket, RawSocket, Program };

enum class EchoOutcome {
    Reply,        // a reply carrying data
    ReplyNoData,  // a reply without data
    NoReply,      // nothing within the time-out
    Error,        // the request could not be sent to this address
    Unavailable,  // no way to send echo requests on this machine
};

struct EchoResult {
    EchoOutcome outcome = EchoOutcome::NoReply;
    std::string error;  // with Error and Unavailable: why
};

const char* EchoMethodName(EchoMethod method);

class IcmpEcho {
  public:
    explicit IcmpEcho(EchoMethod method = EchoMethod::Auto, std::string pingProgram = "ping");
    ~IcmpEcho();
    IcmpEcho(const IcmpEcho&) = delete;
    IcmpEcho& operator=(const IcmpEcho&) = delete;

    // Sends one request to `address` (dotted decimal, no names) and waits at most
    // `timeoutMs` for its reply.
    EchoResult echo(const std::string& address, int timeoutMs);
    // The way in use once a request went out (Auto before).
    EchoMethod method() const { return method_; }
    // Runs at least every 10 ms while a reply is awaited (a window paints there).
    void setIdle(std::function<void()> idle) { idle_ = std::move(idle); }

  private:
    bool open(std::string& error);
    EchoResult echoSocket(std::uint32_t address, int timeoutMs);
    EchoResult echoProgram(const std::string& address, int timeoutMs);

    EchoMethod wanted_;
    EchoMethod method_ = EchoMethod::Auto;
    std::string pingProgram_;
    std::function<void()> idle_;
    int fd_ = -1;
    std::uint16_t id_;
    std::uint16_t sequence_ = 0;
};

}  // namespace ms
