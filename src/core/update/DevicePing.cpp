#include "update/DevicePing.h"

namespace ms {
namespace {

// No reply yet, the last reply carried data, the last one carried none. Set by replies
// only and never reset between passes: a device that answered stays found, unless a
// later reply came without data.
enum class ReplyState { None, Data, NoData };

}  // namespace

PingOutcome PingDevice(const std::function<EchoResult()>& echo, Clock& clock,
                       const std::function<void(int ms)>& idle) {
    PingOutcome outcome;
    ReplyState state = ReplyState::None;
    int answered = 0;
    const std::int64_t start = clock.nowMs();
    do {
        const std::int64_t passStart = clock.nowMs();
        const EchoResult result = echo();
        ++outcome.requests;
        if (result.outcome == EchoOutcome::Error || result.outcome == EchoOutcome::Unavailable) {
            outcome.verdict = result.outcome == EchoOutcome::Error ? PingVerdict::SendError
                                                                   : PingVerdict::Unavailable;
            outcome.error = result.error;
            return outcome;
        }
        // Only a reply sets the state; a request that got none leaves the last reply's.
        if (result.outcome == EchoOutcome::Reply)
            state = ReplyState::Data;
        else if (result.outcome == EchoOutcome::ReplyNoData)
            state = ReplyState::NoData;
        if (state == ReplyState::Data && ++answered >= 2) break;
        // A pass that ended early (an answer without data, a refused request) still
        // takes its 400 ms, so that the 10 s are not spent in a busy loop.
        while (state != ReplyState::Data && clock.nowMs() - passStart < kPingPassMs) idle(10);
    } while (clock.nowMs() - start < kPingBoundMs + 1);
    outcome.verdict = state == ReplyState::Data ? PingVerdict::Found : PingVerdict::NotFound;
    return outcome;
}

}  // namespace ms
