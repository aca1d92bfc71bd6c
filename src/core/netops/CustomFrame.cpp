#include "netops/CustomFrame.h"

#include "netops/Stop.h"

namespace ms {
namespace {

const char* const kFailed = "Attention. The requested operation has failed, try again.";

}  // namespace

CustomSend SendCustomFrame(Bus& bus, std::string_view input) {
    CustomSend out;
    AppState& state = bus.state();
    OperationScope scope(bus, ScopeKind::EndsSniffer);
    if (!scope) {
        // A listening sniffer ends at its next test; nothing else is ended from here.
        state.snifferFlag = false;
        return out;
    }
    // Sent while the sniffer listens: it ends first (over UDP the hardware goes back to
    // its master function, or it would not put the frame on the bus).
    EndSnifferQuietly(bus);

    state.operationFlag = true;
    bus.host().showWaitDialog();
    const ParsedFrame frame = ParseCustomFrame(input);
    if (frame.tooLong) {
        out.result = CustomSendResult::TooLong;
        bus.host().message(MessageKind::Warning,
                           "The frame has more than " + std::to_string(kCustomFrameCapacity) +
                               " bytes and was not sent.",
                           Buttons::Ok);
    } else if (!frame.bytes.empty() && bus.RawExchange(frame.bytes) &&
               !bus.answerBuffer().empty()) {
        out.result = CustomSendResult::Answered;
        out.answerLine = AnswerLine(bus.answerBuffer());
    } else {
        out.result = CustomSendResult::Failed;
        bus.host().message(MessageKind::Warning, kFailed, Buttons::Ok);
    }
    state.operationFlag = false;
    bus.host().hideWaitDialog();
    return out;
}

}  // namespace ms
