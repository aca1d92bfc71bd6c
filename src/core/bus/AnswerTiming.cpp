#include "bus/AnswerTiming.h"

#include "bus/Codes.h"

namespace ms {
namespace {

constexpr int kLongFirstByteMs = 2000;
constexpr int kLongAfterSettingMs = 2000;
constexpr int kEarliestStartBits = 11;  // EN 13757-2: 11 .. 330 bit times + 50 ms
constexpr int kLatestStartBits = 330;
constexpr int kLatestStartMs = 50;
// The master hardware's time from the frame's end to its datagram; the simulator
// answers within a few milliseconds, a loaded network adds tens.
constexpr int kUdpTurnaroundMs = 100;
constexpr int kLongestFrameBits = 261 * 11;
constexpr int kQuietBytes = 3;  // a second meter answering at once shows within this
constexpr int kMinimumQuietMs = 20;
constexpr int kDeviceLatencyMs = 100;
constexpr int kPseudoTerminalLatencyMs = 10;
constexpr int kGatewayLatencyMs = 30;
constexpr int kMasterSwitchMs = 200;
constexpr int kProgramSwitchMs = 20;

}  // namespace

std::optional<AnswerWindow> AnswerWindowNamed(std::string_view name) {
    if (name == "standard") return AnswerWindow::Standard;
    if (name == "long") return AnswerWindow::Long;
    return std::nullopt;
}

int BitTimesMs(std::uint8_t baudCode, int bits) {
    const int rate = BaudRateOf(baudCode);
    return (bits * 1000 + rate - 1) / rate;
}

int SerialLatencyMs(const AnswerTiming& timing, SerialDeviceKind device, int roundTripMs) {
    if (timing.serialLatencyMs) return *timing.serialLatencyMs + roundTripMs;
    switch (device) {
        case SerialDeviceKind::PseudoTerminal: return kPseudoTerminalLatencyMs + roundTripMs;
        case SerialDeviceKind::Network: return kGatewayLatencyMs + roundTripMs;
        case SerialDeviceKind::Device: break;
    }
    return kDeviceLatencyMs + roundTripMs;
}

int FirstByteTimeoutMs(const AnswerTiming& timing, std::uint8_t baudCode, int requestBytes,
                       SerialDeviceKind device, int roundTripMs) {
    if (timing.window == AnswerWindow::Long) return kLongFirstByteMs;
    // The answer's first byte is here one byte time after its start bit.
    return BitTimesMs(baudCode, requestBytes * 11 + kLatestStartBits + 11) + kLatestStartMs +
           SerialLatencyMs(timing, device, roundTripMs);
}

int OtherMeterStartMs(std::uint8_t baudCode) {
    return BitTimesMs(baudCode, kLatestStartBits - kEarliestStartBits) + kLatestStartMs;
}

int IdleBeforeRequestMs(std::uint8_t baudCode) { return BitTimesMs(baudCode, kEarliestStartBits); }

int CompleteFrameQuietMs(std::uint8_t baudCode) {
    const int bytes = BitTimesMs(baudCode, kQuietBytes * 11);
    return bytes > kMinimumQuietMs ? bytes : kMinimumQuietMs;
}

int UdpReplyTimeoutMs(const AnswerTiming& timing, std::uint8_t baudCode, int requestBytes) {
    if (timing.window == AnswerWindow::Long) return ReplyTimeoutFor(baudCode);
    return BitTimesMs(baudCode, requestBytes * 11 + kLatestStartBits + kLongestFrameBits) +
           kLatestStartMs + kUdpTurnaroundMs;
}

int AfterHardwareSettingMs(const AnswerTiming& timing, SerialDeviceKind device, SettleRule rule) {
    if (timing.window == AnswerWindow::Long) return kLongAfterSettingMs;
    if (timing.hardwareSwitchMs) return *timing.hardwareSwitchMs;
    switch (rule) {
        case SettleRule::None: return 0;
        case SettleRule::Program: return kProgramSwitchMs;
        case SettleRule::MasterHardware: break;
    }
    return device == SerialDeviceKind::PseudoTerminal ? kProgramSwitchMs : kMasterSwitchMs;
}

}  // namespace ms
