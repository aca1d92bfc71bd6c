// The commands that change a simulated meter: what it acknowledges, and that the change
// shows in what it answers afterwards.
#include <gtest/gtest.h>

#include "SimFixture.h"
#include "bus/Frames.h"

using namespace simtest;
using ms::Bytes;

namespace {

// SND_UD with CI 51h to address a.
Bytes DataSend(std::uint8_t a, const Bytes& records) {
    return ms::LongFrame(0x73, a, 0x51, records);
}

Bytes IdOf(const Bytes& rspUd) {
    return Bytes(rspUd.begin() + 7, rspUd.begin() + 11);
}

TEST_F(SimModel, NewIdentificationNumberAsAnEightByteRecord) {
    bus.slaves = {Meter(3, "11111111"), Meter(4, "22222222")};
    // DIF 07 VIF 79: identification number, then manufacturer, version and medium left
    // as they are (FF FF FF FF).
    EXPECT_EQ(exchange(DataSend(3, {0x07, 0x79, 0x78, 0x56, 0x34, 0x12, 0xFF, 0xFF, 0xFF, 0xFF})),
              Bytes{0xE5});
    Bytes data = exchange(ReqUd2(3));
    ASSERT_TRUE(ValidLong(data));
    EXPECT_EQ(IdOf(data), (Bytes{0x78, 0x56, 0x34, 0x12}));
    EXPECT_EQ(Bytes(data.begin() + 11, data.begin() + 15), (Bytes{0x2D, 0x2C, 8, 7}));
    // The other meter kept its number; a selection finds the new one.
    EXPECT_EQ(IdOf(exchange(ReqUd2(4))), (Bytes{0x22, 0x22, 0x22, 0x22}));
    EXPECT_EQ(exchange(ms::SelectionFrame(ms::IdBytesFromText("12345678"))), Bytes{0xE5});
    EXPECT_TRUE(exchange(ms::SelectionFrame(ms::IdBytesFromText("11111111"))).empty());

    // Fields that are not FF are taken too.
    EXPECT_EQ(exchange(DataSend(3, {0x07, 0x79, 0x01, 0, 0, 0, 0x24, 0x40, 0x02, 0x04})),
              Bytes{0xE5});
    data = exchange(ReqUd2(3));
    ASSERT_TRUE(ValidLong(data));
    EXPECT_EQ(Bytes(data.begin() + 7, data.begin() + 15),
              (Bytes{0x01, 0, 0, 0, 0x24, 0x40, 0x02, 0x04}));
}

TEST_F(SimModel, CommandsNotForTheMeterOrBrokenAreNotAnswered) {
    bus.slaves = {Meter(3, "11111111")};
    Bytes wrongSum = DataSend(3, {0x01, 0x7A, 0x09});
    wrongSum[wrongSum.size() - 2] ^= 0x01;
    EXPECT_TRUE(exchange(wrongSum).empty());
    EXPECT_TRUE(exchange(DataSend(4, {0x01, 0x7A, 0x09})).empty());
    // The new address to the selected meter while none is selected.
    EXPECT_TRUE(exchange(DataSend(0xFD, {0x01, 0x7A, 0x09})).empty());
    // Broadcasts are obeyed but not answered.
    EXPECT_TRUE(exchange(DataSend(0xFF, {0x01, 0x7A, 0x09})).empty());
    EXPECT_TRUE(exchange(ReqUd2(3)).empty());
    EXPECT_TRUE(ValidLong(exchange(ReqUd2(9))));
}

TEST_F(SimModel, ApplicationResetStartsTheTelegramsAgain) {
    auto meter = Meter(5, "00000005");
    meter.telegrams = {Records(1), Records(2)};
    bus.slaves = {meter};
    const auto recordValue = [](const Bytes& f) { return f[21]; };
    EXPECT_EQ(recordValue(exchange(ReqUd2(5, false))), 1);
    EXPECT_EQ(recordValue(exchange(ReqUd2(5, true))), 2);
    EXPECT_EQ(exchange(Bytes{0x68, 0x03, 0x03, 0x68, 0x73, 0x05, 0x50, 0xC8, 0x16}), Bytes{0xE5});
    EXPECT_EQ(recordValue(exchange(ReqUd2(5, false))), 1);
}

TEST_F(SimModel, MeterThatTakesCommandsSilentlyOrIgnoresThem) {
    auto silent = Meter(3, "11111111");
    silent.commands = sim::CommandReply::Silent;
    auto deaf = Meter(4, "22222222");
    deaf.commands = sim::CommandReply::Ignore;
    bus.slaves = {silent, deaf};
    EXPECT_TRUE(exchange(DataSend(3, {0x07, 0x79, 0x33, 0x33, 0x33, 0x33, 0xFF, 0xFF, 0xFF, 0xFF}))
                    .empty());
    EXPECT_TRUE(exchange(DataSend(4, {0x07, 0x79, 0x44, 0x44, 0x44, 0x44, 0xFF, 0xFF, 0xFF, 0xFF}))
                    .empty());
    EXPECT_EQ(IdOf(exchange(ReqUd2(3))), (Bytes{0x33, 0x33, 0x33, 0x33}));
    EXPECT_EQ(IdOf(exchange(ReqUd2(4))), (Bytes{0x22, 0x22, 0x22, 0x22}));
    // Selections and SND_NKE are still acknowledged.
    EXPECT_EQ(exchange(ms::SelectionFrame(ms::IdBytesFromText("22222222"))), Bytes{0xE5});
    EXPECT_EQ(exchange(SndNke(3)), Bytes{0xE5});

    ASSERT_EQ(
        bus.loadText("[slave]\nprimary = 1\ncommands = silent\ntelegram = 04 13 01 00 00 00\n"),
        "");
    EXPECT_EQ(bus.slaves[0].commands, sim::CommandReply::Silent);
    EXPECT_NE(
        bus.loadText("[slave]\nprimary = 1\ncommands = maybe\ntelegram = 04 13 01 00 00 00\n"), "");
}

}  // namespace
