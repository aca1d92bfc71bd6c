// Slave header: identification text, manufacturer letters, medium texts.
#include <gtest/gtest.h>

#include "FrameBuilder.h"
#include "decode/Decode.h"

namespace ms {
namespace {

using test::Bytes;

// LongFrame stores the identification low byte first, so 78 56 34 12 reads 12345678, and 34 0A is
// code 0A34h. Baud rate 6 and parity 2 come from the caller, and a description set beforehand must
// survive.
TEST(SlaveHeader, FillsEveryHeaderFieldAndKeepsDescription) {
    Bytes f = test::LongFrame({0x04, 0x13, 0x01, 0x02, 0x03, 0x04});
    TSlaveM_bus s;
    s.description = "boiler room";
    RecordDecoderState st;
    DecodeSlaveHeader(f.data(), f.size(), s, 6, 2, true, st);
    EXPECT_EQ(s.Primary_Addresss, 5);
    EXPECT_EQ(s.Secondary_Addresss, "12345678");
    EXPECT_EQ(s.Manifacture, 0x0A34);
    EXPECT_EQ(s.descManifacture, "BQT");
    EXPECT_EQ(s.Version, 1);
    EXPECT_EQ(s.Medium, 7);
    EXPECT_EQ(s.descmedium, "Water");
    EXPECT_EQ(s.Status, 0);
    EXPECT_EQ(s.BaudRate, 6);
    EXPECT_EQ(s.parity, 2);
    EXPECT_EQ(s.description, "boiler room");
    ASSERT_EQ(s.Variables.size(), 1u);
    EXPECT_EQ(s.Variables, st.DecodedRecords);
}

// The bytes are printed as hex from last to first, then leading zeros go until two digits are
// left: 00 10 00 00 is 00001000 and gives 1000.
TEST(SlaveHeader, IdentificationTextHasNoLeadingZerosBeyondTwoDigits) {
    struct Case { Bytes ident; const char* text; };
    const Case cases[] = {
        {{0x78, 0x56, 0x34, 0x12}, "12345678"},
        {{0x12, 0x34, 0x56, 0x78}, "78563412"},
        {{0x01, 0x00, 0x00, 0x00}, "01"},
        {{0x00, 0x10, 0x00, 0x00}, "1000"},
        {{0x00, 0x00, 0x00, 0x00}, "00"},
        {{0x3E, 0x02, 0x00, 0x05}, "500023E"},
    };
    for (const auto& c : cases) {
        Bytes f = test::LongFrame({0x01, 0x13, 0x00});
        // The identification starts at byte 7. The check sum is not renewed, so the decoder must
        // fill the header without comparing it.
        std::copy(c.ident.begin(), c.ident.end(), f.begin() + 7);
        TSlaveM_bus s;
        RecordDecoderState st;
        DecodeSlaveHeader(f.data(), f.size(), s, 1, 0, false, st);
        EXPECT_EQ(s.Secondary_Addresss, c.text);
        // The false argument leaves the records out although the frame holds one.
        EXPECT_TRUE(s.Variables.empty());
    }
}

// The buffer ends right after the address, so the identification reads as if its bytes were zero.
// The second call reuses s and must overwrite the 7.
TEST(SlaveHeader, ShortBufferIsNotReadPastItsEnd) {
    const Bytes f = {0x68, 0x03, 0x03, 0x68, 0x08, 0x07};
    TSlaveM_bus s;
    RecordDecoderState st;
    DecodeSlaveHeader(f.data(), f.size(), s, 1, 0, true, st);
    EXPECT_EQ(s.Primary_Addresss, 7);
    EXPECT_EQ(s.Secondary_Addresss, "00");
    EXPECT_TRUE(s.Variables.empty());
    DecodeSlaveHeader(nullptr, 0, s, 1, 0, true, st);
    EXPECT_EQ(s.Primary_Addresss, 0);
}

// A code packs three five-bit letter numbers, A being 1: 0A34h splits into 2, 17, 20, hence BQT.
TEST(ManufacturerLetters, CodesToLetters) {
    struct Case { std::int32_t code; const char* letters; };
    const Case cases[] = {
        {0x0A34, "BQT"}, {0x0421, "AAA"}, {0x6B5A, "ZZZ"}, {0, "???"},
        {0x1596, "ELV"}, {0x2C2D, "KAM"},
        // Fields outside 1..26 come out as "?", always three characters.
        {0x0400, "???"}, {0x7FFF, "???"}, {0xFFFF, "???"}, {-1, "???"},
        {INT32_MIN, "???"}, {INT32_MAX, "???"},
    };
    for (const auto& c : cases) EXPECT_EQ(ManufacturerLetters(c.code), c.letters) << c.code;
}

// Codes without a text of their own, negative ones included, give Other.
TEST(MediumText, CodesToTexts) {
    struct Case { std::int32_t code; const char* text; };
    const Case cases[] = {
        {0, "Other"}, {2, "Electricity"}, {4, "Heat (outlet)"}, {8, "Heat Cost Allocator."},
        {12, "Heat (inlet) "}, {15, "Unknown Medium"}, {16, "Other"}, {21, "Other"},
        {22, "Cold Water"}, {25, "A/D Converter"}, {26, "Other"}, {255, "Other"}, {-3, "Other"},
    };
    for (const auto& c : cases) EXPECT_EQ(MediumText(c.code), c.text) << c.code;
}

}  // namespace
}  // namespace ms
