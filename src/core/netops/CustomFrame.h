#pragma once
// "Send" of the custom frame dialog: the typed bytes go to the bus unchanged and the first
// answer comes back as one line of text.
#include <string>
#include <string_view>

#include "bus/Bus.h"
#include "netops/HexInput.h"

namespace ms {

enum class CustomSendResult {
    Answered,  // the answer line is in CustomSend::answerLine
    Failed,    // no byte to send, or no answer: the failure message was shown
    TooLong,   // more than kCustomFrameCapacity bytes: refused, nothing sent
    NotAByte,  // a token is not a hexadecimal byte: refused, nothing sent
    Refused,   // another bus operation runs: nothing sent
};

struct CustomSend {
    CustomSendResult result = CustomSendResult::Refused;
    std::string answerLine;
};

// "Send": ends a listening sniffer, sends the bytes of `input` unchanged and collects the
// first answer. A text that is not wholly a frame (ParseCustomFrame) is refused with
// its reason and nothing is sent. Messages go through the host.
CustomSend SendCustomFrame(Bus& bus, std::string_view input);

}  // namespace ms
