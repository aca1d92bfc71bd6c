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
    // A text that is not wholly a frame is refused before anything reaches the bus.
    const ParsedFrame frame = ParseCustomFrame(input);
    if (frame.refused()) {
        out.result = frame.tooLong ? CustomSendResult::TooLong : CustomSendResult::NotAByte;
        bus.host().message(MessageKind::Warning, CustomFrameRefusal(frame), Buttons::Ok);
        return out;
    }
    // Sent while the sniffer listens: it ends first (over UDP the hardware goes back to
    // its master function, or it would not put the frame on the bus).
    EndSnifferQuietly(bus);

    state.operationFlag = true;
    bus.host().showWaitDialog();
    if (!frame.bytes.empty() && bus.RawExchange(frame.bytes) &&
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
