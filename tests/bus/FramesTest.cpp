// Frame layouts, the answer tests and the trace texts.
#include <gtest/gtest.h>

#include <sstream>

#include "bus/Frames.h"

namespace {

using ms::Bytes;

Bytes Hex(const std::string& text) {
    Bytes out;
    std::istringstream in(text);
    std::string byte;
    while (in >> byte) out.push_back(static_cast<std::uint8_t>(std::stoul(byte, nullptr, 16)));
    return out;
}

struct BuiltFrame {
    const char* name;
    Bytes frame;
    const char* expected;
};

TEST(Frames, BuildersGiveTheExactBytes) {
    const BuiltFrame cases[] = {
        {"REQ_UD2 to 5, FCB set", ms::ReqUd2(5), "10 7B 05 80 16"},
        {"REQ_UD2 to 5, FCB clear", ms::ReqUd2(5, false), "10 5B 05 60 16"},
        {"REQ_UD2 to the selected slave", ms::ReqUd2(0xFD), "10 7B FD 78 16"},
        {"SND_NKE broadcast", ms::SndNke(0xFF), "10 40 FF 3F 16"},
        {"SND_NKE to FDh", ms::SndNke(0xFD), "10 40 FD 3D 16"},
        {"SND_NKE to 250 (check sum wraps)", ms::SndNke(250), "10 40 FA 3A 16"},
        {"application reset to 1", ms::ApplicationReset(1), "68 03 03 68 73 01 50 C4 16"},
        {"application reset broadcast", ms::ApplicationReset(0xFF), "68 03 03 68 73 FF 50 C2 16"},
        {"selection of 12345678", ms::SelectionFrame(ms::IdBytesFromText("12345678")),
         "68 0B 0B 68 73 FD 52 78 56 34 12 FF FF FF FF D2 16"},
        {"selection of 1234 (padded)", ms::SelectionFrame(ms::IdBytesFromText("1234")),
         "68 0B 0B 68 73 FD 52 34 12 00 00 FF FF FF FF 04 16"},
        {"wildcard with digit 1 = 3",
         ms::SelectionFrame(ms::IdBytesFromDigits({3, 15, 15, 15, 15, 15, 15, 15})),
         "68 0B 0B 68 73 FD 52 FF FF FF 3F FF FF FF FF FA 16"},
        {"wildcard 12 9 then open",
         ms::SelectionFrame(ms::IdBytesFromDigits({1, 2, 9, 15, 15, 15, 15, 15})),
         "68 0B 0B 68 73 FD 52 FF FF 9F 12 FF FF FF FF 6D 16"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.frame, Hex(c.expected)) << c.name;
}

struct AnswerCase {
    const char* name;
    const char* bytes;
    bool rspUd, ack, selectionAck;
};

TEST(Frames, AnswerTests) {
    const AnswerCase cases[] = {
        {"nothing", "", false, false, false},
        {"lone E5", "E5", false, true, true},
        {"E5 with collision bytes after it", "E5 FF 3A", false, false, true},
        {"21 bytes, header only", "68 0F 0F 68 08 05 72 78 56 34 12 2D 2C 01 07 55 00 00 00 49 16",
         false, false, false},
        {"22 bytes, one data byte",
         "68 10 10 68 08 05 72 78 56 34 12 2D 2C 01 07 55 00 00 00 0F 58 16", true, false, false},
        // The length byte must match the bytes received, whatever the check sum says.
        {"L says more than the length",
         "68 30 30 68 08 05 72 78 56 34 12 2D 2C 01 07 55 00 00 00 0F 58 16", false, false, false},
        {"L says less than the length",
         "68 0F 0F 68 08 05 72 78 56 34 12 2D 2C 01 07 55 00 00 00 0F 58 16", false, false, false},
        {"L fields differ",
         "68 10 11 68 08 05 72 78 56 34 12 2D 2C 01 07 55 00 00 00 0F 58 16", false, false, false},
        {"wrong check sum",
         "68 10 10 68 08 05 72 78 56 34 12 2D 2C 01 07 55 00 00 00 0F 59 16", false, false, false},
        {"wrong stop byte",
         "68 10 10 68 08 05 72 78 56 34 12 2D 2C 01 07 55 00 00 00 0F 58 17", false, false, false},
        {"second start byte missing",
         "68 10 10 69 08 05 72 78 56 34 12 2D 2C 01 07 55 00 00 00 0F 58 16", false, false, false},
    };
    for (const auto& c : cases) {
        const Bytes answer = Hex(c.bytes);
        EXPECT_EQ(ms::IsAcceptedRspUd(answer), c.rspUd) << c.name;
        EXPECT_EQ(ms::IsAck(answer), c.ack) << c.name;
        EXPECT_EQ(ms::IsSelectionAck(answer), c.selectionAck) << c.name;
    }
}

TEST(Frames, ALongFrameIsTakenOnlyAtItsOwnLength) {
    // 66 bytes with a right check sum: taken with L = 3Ch, never with L = 40h (the check
    // sum does not cover the length bytes).
    Bytes frame = ms::LongFrame(0x08, 0x05, 0x72, Bytes(57, 0x11));
    ASSERT_EQ(frame.size(), 66u);
    ASSERT_EQ(frame[1], 0x3C);
    EXPECT_TRUE(ms::IsAcceptedRspUd(frame));
    frame[1] = frame[2] = 0x40;
    EXPECT_FALSE(ms::IsAcceptedRspUd(frame));
    EXPECT_STREQ(ms::RspUdRejection(frame), "length byte does not match the frame");
}

TEST(Frames, TraceTexts) {
    EXPECT_EQ(ms::TxLine(Hex("10 7B 05 80 16")), "Tx: 10 7B 05 80 16");
    EXPECT_EQ(ms::RxLine(Hex("E5")), "Rx: E5");
    EXPECT_EQ(ms::RxLine(Hex("0a ff 00")), "Rx: 0A FF 00");
    EXPECT_EQ(ms::SelectionTxLine(ms::SelectionFrame(ms::IdBytesFromText("12345678"))),
              "Tx: 68 0B 0B 68 73 FD 52 78 56 34 12 FF FF FF FF D2 16  (12345678)");
    EXPECT_EQ(ms::SelectionTxLine(
                  ms::SelectionFrame(ms::IdBytesFromDigits({3, 15, 15, 15, 15, 15, 15, 15}))),
              "Tx: 68 0B 0B 68 73 FD 52 FF FF FF 3F FF FF FF FF FA 16  (3FFFFFFF)");
}

}  // namespace
