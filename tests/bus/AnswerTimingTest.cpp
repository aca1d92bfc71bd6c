// The waits of the two answer timings, and how the end of a frame is told by its start.
#include <gtest/gtest.h>

#include "bus/AnswerTiming.h"
#include "bus/Frames.h"

namespace {

TEST(AnswerTiming, WaitsByBaudRateAndRequest) {
    const ms::AnswerTiming longTiming{ms::AnswerWindow::Long, {}, {}};
    const ms::AnswerTiming standard{ms::AnswerWindow::Standard, {}, {}};
    struct Case {
        std::uint8_t baud;
        int requestBytes;
        int standardFirstByte;  // request + 330 + 11 bit times + 50 ms + 100 ms latency
        int standardUdp;        // request + 330 bits + 261 bytes + 50 ms + 100 ms
        int longUdp;
    };
    const Case cases[] = {
        {1, 5, 1470, 11004, 12000},  // 300 bps: 55 + 330 + 11 bits = 1320 ms
        {4, 5, 315, 1507, 2000},     // 2400 bps: 396 bits = 165 ms
        {4, 17, 370, 1562, 2000},    // a selection
        {6, 5, 192, 490, 2000},      // 9600 bps
        {9, 5, 161, 235, 2000},      // 38400 bps
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ms::FirstByteTimeoutMs(longTiming, c.baud, c.requestBytes), 2000);
        EXPECT_EQ(ms::FirstByteTimeoutMs(standard, c.baud, c.requestBytes), c.standardFirstByte)
            << int(c.baud);
        EXPECT_EQ(ms::UdpReplyTimeoutMs(standard, c.baud, c.requestBytes), c.standardUdp)
            << int(c.baud);
        EXPECT_EQ(ms::UdpReplyTimeoutMs(longTiming, c.baud, c.requestBytes), c.longUdp)
            << int(c.baud);
    }
    EXPECT_EQ(ms::CompleteFrameQuietMs(1), 110);  // three bytes at 300 bps
    EXPECT_EQ(ms::CompleteFrameQuietMs(4), 20);   // at least two polls
}

TEST(AnswerTiming, AllowancesByDeviceUnlessTheUserSetsThem) {
    using ms::SerialDeviceKind;
    const ms::AnswerTiming longTiming{ms::AnswerWindow::Long, {}, {}};
    const ms::AnswerTiming standard{ms::AnswerWindow::Standard, {}, {}};
    const ms::AnswerTiming userSet{ms::AnswerWindow::Standard, 0, 40};
    struct Case {
        const ms::AnswerTiming* timing;
        SerialDeviceKind device;
        int firstByte;  // a selection at 2400 bps: 528 bit times + 50 ms + latency
        int afterSetting;
        int roundTrip = 0;
        ms::LinkKind kind = ms::LinkKind::Com;
    };
    const Case cases[] = {
        {&longTiming, SerialDeviceKind::Device, 2000, 2000},
        {&longTiming, SerialDeviceKind::PseudoTerminal, 2000, 2000},
        {&standard, SerialDeviceKind::Device, 370, 200},
        {&standard, SerialDeviceKind::PseudoTerminal, 280, 20},
        {&userSet, SerialDeviceKind::Device, 310, 0},
        {&userSet, SerialDeviceKind::PseudoTerminal, 310, 0},
        // A gateway: its own allowance plus the measured round trip; the user's value
        // replaces the allowance, never the round trip.
        {&standard, SerialDeviceKind::Network, 300 + 7, 0, 7, ms::LinkKind::Tcp},
        {&standard, SerialDeviceKind::Network, 300 + 7, 20, 7, ms::LinkKind::Rfc2217},
        {&userSet, SerialDeviceKind::Network, 310 + 7, 0, 7, ms::LinkKind::Rfc2217},
        {&longTiming, SerialDeviceKind::Network, 2000, 2000, 7, ms::LinkKind::Tcp},
        // A level converter: the PC's own port switches.
        {&standard, SerialDeviceKind::Device, 370, 20, 0, ms::LinkKind::Transparent},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ms::FirstByteTimeoutMs(*c.timing, 4, 17, c.device, c.roundTrip), c.firstByte)
            << static_cast<int>(c.timing->window) << static_cast<int>(c.device);
        EXPECT_EQ(ms::AfterHardwareSettingMs(*c.timing, c.device, ms::InfoOf(c.kind).settle), c.afterSetting)
            << static_cast<int>(c.timing->window) << static_cast<int>(c.device);
    }
}

TEST(AnswerTiming, FrameLengthByStart) {
    struct Case {
        ms::Bytes start;
        std::size_t length;
    };
    const Case cases[] = {
        {{0xE5}, 1},
        {{0xE5, 0xE5}, 1},  // more than the frame: the caller sees the excess
        {{0x10, 0x7B}, 5},
        {{0x68, 0x15, 0x15, 0x68}, 0x15 + 6},
        {{0x68, 0x15, 0x16, 0x68}, 0},  // L fields that disagree
        {{0x68, 0x15, 0x15}, 0},        // too short to tell
        {{0xC0, 0x68}, 0},              // garbage
        {{}, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ms::FrameLengthByStart(c.start), c.length)
            << ms::HexBytes(c.start.data(), c.start.size());
}

}  // namespace
