#pragma once
// Does a device answer the ping? Echo requests in passes of at most 400 ms, until two
// passes ended with the last reply carrying data (a pass without a reply keeps the state
// the last reply left) or 10 s have gone by; found when the last reply carried data. Between the end of a request and
// the end of its pass the caller's `idle` runs in 10 ms steps (the window paints there).
#include <functional>
#include <string>

#include "bus/Clock.h"
#include "net/IcmpEcho.h"

namespace ms {

inline constexpr int kPingPassMs = 400;
inline constexpr int kPingBoundMs = 10000;

enum class PingVerdict { Found, NotFound, SendError, Unavailable };

struct PingOutcome {
    PingVerdict verdict = PingVerdict::NotFound;
    int requests = 0;
    std::string error;  // with SendError and Unavailable
};

// `echo` sends one request and waits at most kPingPassMs for the reply.
PingOutcome PingDevice(const std::function<EchoResult()>& echo, Clock& clock,
                       const std::function<void(int ms)>& idle);

}  // namespace ms
