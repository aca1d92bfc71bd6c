#pragma once
// How long the program waits for a meter's answer. Two choices:
// - Long: the first byte within 2000 ms, the answer ended by 110 ms of silence (serial),
//   or the UDP reply time-out of the baud rate; 2000 ms after setting the hardware.
// - Standard: as fast as EN 13757-2 allows. A meter starts its answer within 330 bit
//   times + 50 ms; the answer ends when it is a complete frame (E5h, a short frame, or a
//   long frame complete by its L field) followed by a short silence that still catches a
//   second meter answering at once.
#include <cstdint>

namespace ms {

enum class AnswerWindow { Long = 0, Standard = 1 };

struct AnswerTiming {
    AnswerWindow window = AnswerWindow::Long;
    // With Standard, the pause after setting the hardware's baud rate and parity: what
    // the master needs to switch (the simulator switches at once; a real master within a
    // few milliseconds). Long keeps 2000 ms.
    int hardwareSwitchMs = 200;
    // With Standard on a serial link: what the USB serial adapter and the master add
    // before a received byte reaches the program.
    int serialLatencyMs = 100;
};

// Milliseconds, rounded up, that `bits` bit times last at the baud rate of `baudCode`.
int BitTimesMs(std::uint8_t baudCode, int bits);

// Serial link, first byte after a request of `requestBytes` bytes: the request's own wire
// time at the bus baud rate (the master sends it on at that rate), 330 bit times + 50 ms,
// and the latency of a USB serial adapter and the master hardware. Long: 2000 ms.
int FirstByteTimeoutMs(const AnswerTiming& timing, std::uint8_t baudCode, int requestBytes);
// Serial link, Standard: how much later than the first meter another meter may start its
// answer to the same request (330 - 11 bit times + 50 ms); both pass the same adapter.
int OtherMeterStartMs(std::uint8_t baudCode);
// Serial link, Standard: the silence after a complete frame that ends the answer.
int CompleteFrameQuietMs(std::uint8_t baudCode);
// UDP link: the master sends the answer as one datagram once it has the whole frame, so
// the wait covers the request's wire time, the reaction, the longest frame (261 bytes)
// and the master's own turn-around. Long: the reply time-out of the baud rate.
int UdpReplyTimeoutMs(const AnswerTiming& timing, std::uint8_t baudCode, int requestBytes);
// The pause after InitHardware before frames go out at the new setting.
int AfterHardwareSettingMs(const AnswerTiming& timing);

}  // namespace ms
