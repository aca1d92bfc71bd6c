// The device ping on a virtual clock: passes of 400 ms, two answered passes, 10 s.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "update/DevicePing.h"

namespace {

using ms::EchoOutcome;
using ms::EchoResult;
using ms::PingVerdict;

class VirtualClock : public ms::Clock {
  public:
    std::int64_t nowMs() override { return now; }
    void sleepMs(int ms) override { now += ms; }
    std::int64_t now = 1000;
};

// A device whose answers follow `script` (the last one repeats); an answer takes
// `replyMs`, a missing one the whole 400 ms.
struct Device {
    VirtualClock& clock;
    std::vector<EchoOutcome> script;
    int replyMs = 3;
    std::size_t sent = 0;
    EchoResult operator()() {
        const EchoOutcome o = script[std::min(sent++, script.size() - 1)];
        clock.sleepMs(o == EchoOutcome::NoReply ? ms::kPingPassMs : replyMs);
        const bool failed = o == EchoOutcome::Error || o == EchoOutcome::Unavailable;
        return {o, failed ? "unreachable" : ""};
    }
};

struct PingRun {
    ms::PingOutcome outcome;
    std::int64_t elapsed;
    int idleMs;
};

PingRun Ping(std::vector<EchoOutcome> script) {
    VirtualClock clock;
    Device device{clock, std::move(script)};
    int idle = 0;
    const std::int64_t start = clock.now;
    ms::PingOutcome o = ms::PingDevice(std::ref(device), clock, [&](int ms) {
        idle += ms;
        clock.sleepMs(ms);
    });
    return {o, clock.now - start, idle};
}

TEST(DevicePing, AnsweringDeviceIsFoundAfterTwoAnsweredPasses) {
    const PingRun r = Ping({EchoOutcome::Reply});
    EXPECT_EQ(r.outcome.verdict, PingVerdict::Found);
    EXPECT_EQ(r.outcome.requests, 2);
    EXPECT_EQ(r.elapsed, 6);  // no waiting after an answer
}

TEST(DevicePing, SilentDeviceIsGivenUpAfterTenSeconds) {
    const PingRun r = Ping({EchoOutcome::NoReply});
    EXPECT_EQ(r.outcome.verdict, PingVerdict::NotFound);
    // Passes of 400 ms while fewer than 10001 ms have passed.
    EXPECT_EQ(r.outcome.requests, 26);
    EXPECT_EQ(r.elapsed, 26 * 400);
    EXPECT_EQ(r.idleMs, 0);
}

// Only a reply sets the reply state, and nothing resets it between passes: a pass
// without a reply counts as the last reply did, and the last reply decides.
TEST(DevicePing, TheLastReplyDecidesAndSilenceChangesNothing) {
    struct Case {
        const char* name;
        std::vector<EchoOutcome> script;
        PingVerdict verdict;
        int requests;
    };
    const Case cases[] = {
        {"one answer, then silence", {EchoOutcome::Reply, EchoOutcome::NoReply}, PingVerdict::Found, 2},
        {"a lost request between two answers",
         {EchoOutcome::Reply, EchoOutcome::NoReply, EchoOutcome::Reply},
         PingVerdict::Found,
         2},
        {"answers without data", {EchoOutcome::ReplyNoData}, PingVerdict::NotFound, 25},
        {"an answer without data after one with data, then silence",
         {EchoOutcome::Reply, EchoOutcome::ReplyNoData, EchoOutcome::NoReply},
         PingVerdict::NotFound,
         26},
        {"silence, an answer without data, then answers",
         {EchoOutcome::NoReply, EchoOutcome::ReplyNoData, EchoOutcome::Reply},
         PingVerdict::Found,
         4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PingRun r = Ping(c.script);
        EXPECT_EQ(r.outcome.verdict, c.verdict);
        EXPECT_EQ(r.outcome.requests, c.requests);
    }
}

TEST(DevicePing, AnAnswerWithoutDataStillTakesItsPass) {
    const PingRun r = Ping({EchoOutcome::ReplyNoData});
    // The waits run in 10 ms steps: a pass ends at 403 ms.
    EXPECT_EQ(r.outcome.requests, 25);
    EXPECT_EQ(r.elapsed, 25 * 403);
    EXPECT_EQ(r.idleMs, 25 * 400);
}

TEST(DevicePing, ASendErrorEndsAtOnce) {
    for (auto [echo, verdict] : {std::pair{EchoOutcome::Error, PingVerdict::SendError},
                                 std::pair{EchoOutcome::Unavailable, PingVerdict::Unavailable}}) {
        const PingRun r = Ping({EchoOutcome::Reply, echo});
        EXPECT_EQ(r.outcome.verdict, verdict);
        EXPECT_EQ(r.outcome.error, "unreachable");
        EXPECT_EQ(r.outcome.requests, 2);
    }
}

}  // namespace
