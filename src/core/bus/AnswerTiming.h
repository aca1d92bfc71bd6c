#pragma once
// How long the program waits for a meter's answer. Two choices:
// - Long: the first byte within 2000 ms, the answer ended by 110 ms of silence (serial),
//   or the UDP reply time-out of the baud rate; 2000 ms after setting the hardware.
// - Standard: as fast as EN 13757-2 allows. A meter starts its answer within 330 bit
//   times + 50 ms; the answer ends when it is a complete frame (E5h, a short frame, or a
//   long frame complete by its L field) followed by a short silence that still catches a
//   second meter answering at once.
#include <cstdint>
#include <optional>
#include <string_view>

#include "bus/Link.h"
#include "link/LinkKinds.h"

namespace ms {

enum class AnswerWindow { Long = 0, Standard = 1 };

// The command line's names of the windows: "standard" or "long"; nothing for another text.
std::optional<AnswerWindow> AnswerWindowNamed(std::string_view name);

struct AnswerTiming {
    AnswerWindow window = AnswerWindow::Long;
    // With Standard, the pause after setting the hardware's baud rate and parity: what
    // the master needs to switch. Unset: by the kind of link (see
    // AfterHardwareSettingMs). Long keeps 2000 ms.
    std::optional<int> hardwareSwitchMs;
    // With Standard on a serial link: what the serial adapter and the master add before
    // a received byte reaches the program. Unset: by the kind of device (see
    // SerialLatencyMs).
    std::optional<int> serialLatencyMs;
};

// Milliseconds, rounded up, that `bits` bit times last at the baud rate of `baudCode`.
int BitTimesMs(std::uint8_t baudCode, int bits);

// The serial latency allowance of the standard timing: the user's, or 100 ms for a
// serial device (a USB adapter buffers received bytes for up to its latency timer, and
// the master hardware adds its own turn-around), or 10 ms for a pseudo-terminal, where
// a program on this computer plays the master and its bytes arrive within a few
// milliseconds of their time on its bus, or 30 ms for a network gateway (what it holds
// bytes before it forwards them). A network link adds its measured round trip to either.
int SerialLatencyMs(const AnswerTiming& timing, SerialDeviceKind device, int roundTripMs = 0);

// Serial link, first byte after a request of `requestBytes` bytes: the request's own wire
// time at the bus baud rate (the master sends it on at that rate), 330 bit times + 50 ms,
// the first byte's own 11 bit times, and the latency allowance of the device. Long:
// 2000 ms.
int FirstByteTimeoutMs(const AnswerTiming& timing, std::uint8_t baudCode, int requestBytes,
                       SerialDeviceKind device = SerialDeviceKind::Device, int roundTripMs = 0);
// Standard: the line stays idle this long after an answer before the next request goes
// out (EN 13757-2: at least 11 bit times).
int IdleBeforeRequestMs(std::uint8_t baudCode);
// Serial link, Standard: how much later than the first meter another meter may start its
// answer to the same request (330 - 11 bit times + 50 ms); both pass the same adapter.
int OtherMeterStartMs(std::uint8_t baudCode);
// Serial link, Standard: the silence after a complete frame that ends the answer.
int CompleteFrameQuietMs(std::uint8_t baudCode);
// UDP link: the master sends the answer as one datagram once it has the whole frame, so
// the wait covers the request's wire time, the reaction, the longest frame (261 bytes)
// and the master's own turn-around. Long: the reply time-out of the baud rate.
int UdpReplyTimeoutMs(const AnswerTiming& timing, std::uint8_t baudCode, int requestBytes);
// The pause after InitHardware before frames go out at the new setting: with Standard
// the user's allowance, or 200 ms for master hardware, or 20 ms for a program behind a
// pseudo-terminal (the simulator takes a new setting at once), for a level converter's
// own port or for a gateway that has confirmed the setting, and none where nothing was
// changed (a raw TCP gateway).
int AfterHardwareSettingMs(const AnswerTiming& timing,
                           SerialDeviceKind device = SerialDeviceKind::Device,
                           SettleRule rule = SettleRule::MasterHardware);

}  // namespace ms
