// Request lines, block answers and acknowledgements of the bootloader protocol.
#include <gtest/gtest.h>

#include "BootProtocol.h"

namespace sf {
namespace {

// An encoder of the test's own, high half of the byte first and in upper case, so that the
// expected text does not come from the code under test. A block of 128 bytes gives 256 digits.
std::string Digits(const Block& b) {
    static const char* hex = "0123456789ABCDEF";
    std::string s;
    for (auto v : b) {
        s += hex[v >> 4];
        s += hex[v & 15];
    }
    return s;
}

// The values wrap at 256: byte 36 is 255 and byte 37 is 6. As 7 is odd, no value occurs twice in
// the 128 bytes, so a shifted or swapped byte shows.
Block Counting() {
    Block b{};
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return b;
}

// A header is two digits of selector, six of address, two of command and four of length: 00,
// 03F000, 03, 0080 asks for 128 bytes at 0x03F000.
TEST(BootProtocol, RequestLines) {
    EXPECT_EQ(ReadRequest(Selector::Program, 0x03F000), "0003F000030080\r");
    EXPECT_EQ(EraseRequest(), "01000000040000\r");
    EXPECT_EQ(ReadRequest(Selector::External, 0x010080), "01010080030080\r");

    const Block data = Counting();
    // The data follows the 14 header digits, so the two check digits stand at 14 + 256 = 270, with
    // the carriage return after them.
    const std::string line = WriteRequest(Selector::Program, 0x024080, data);
    ASSERT_EQ(line.size(), kWriteRequestSize);
    EXPECT_EQ(line.substr(0, 14), "00024080020080");
    EXPECT_EQ(line.substr(14, 256), Digits(data));
    const std::uint8_t x = XorOf(data);
    EXPECT_EQ(line.substr(270, 2),
              std::string({"0123456789ABCDEF"[x >> 4], "0123456789ABCDEF"[x & 15]}));
    EXPECT_EQ(line.back(), '\r');
}

TEST(BootProtocol, BlockAnswers) {
    // Marks a case whose count is left open.
    constexpr std::size_t kAnyCount = 999;
    const Block data = Counting();
    const std::uint8_t x = XorOf(data);
    auto check = [](std::uint8_t v, bool lower) {
        const char* hex = lower ? "0123456789abcdef" : "0123456789ABCDEF";
        return std::string({hex[v >> 4], hex[v & 15]});
    };
    std::string lowerData = Digits(data);
    for (char& c : lowerData) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string spaced = Digits(data);
    // Four characters that are no digits, put in after the fifth byte, so the digit pairs around
    // them stay whole.
    spaced.insert(10, " \r\n-");

    struct Case {
        const char* name;
        std::string answer;
        bool good;
        std::size_t count;
    };
    // Lower case is accepted in the check digits but not in the data: there the letters drop out
    // and the remaining digits pair up differently, so the number of bytes found depends on the
    // data. With wrong check digits the 128 bytes are still counted, and only good turns false.
    const Case cases[] = {
        {"plain", Digits(data) + check(x, false), true, 128},
        {"lower-case check digits", Digits(data) + check(x, true), true, 128},
        {"wrong check digits", Digits(data) + check(static_cast<std::uint8_t>(x ^ 1), false), false,
         128},
        {"non-digits skipped", spaced + check(x, false), true, 128},
        {"lower-case data skipped", lowerData + check(x, false), false, kAnyCount},
        {"check digits not hexadecimal", Digits(data) + "G0", false, 128},
    };
    for (const Case& c : cases) {
        const BlockAnswer a = DecodeBlockAnswer(c.answer);
        EXPECT_EQ(a.good, c.good) << c.name;
        if (c.count != kAnyCount) {
            EXPECT_EQ(a.count, c.count) << c.name;
        }
        if (c.good) {
            EXPECT_EQ(a.data, data) << c.name;
        }
    }
}

// The text must start at index 3, and what stands before it is not looked at: "xyz" passes as well
// as "00 ". One or three characters too early, or without the last full stop, it is no
// acknowledgement.
TEST(BootProtocol, AcknowledgementNeedsOkAtFourToSeven) {
    EXPECT_TRUE(IsPositiveAck("00 O.K.\r\n"));
    EXPECT_TRUE(IsPositiveAck("xyzO.K."));
    EXPECT_FALSE(IsPositiveAck("O.K.\r\n"));
    EXPECT_FALSE(IsPositiveAck("0O.K.\r\n"));
    EXPECT_FALSE(IsPositiveAck("00 O.K"));
    EXPECT_FALSE(IsPositiveAck("00 ERR!\r\n"));
    EXPECT_FALSE(IsPositiveAck(""));
}

// The firmware area is 1024 blocks of 128 bytes. Zero and the marker mean unprotected; -1, which
// the worker reports when no answer came, must count as protected so that a silent device is not
// written.
TEST(BootProtocol, MemoryMapAndProtectionWord) {
    EXPECT_EQ(AreaOf(AreaId::Firmware).size(), 131072u);
    EXPECT_EQ(AreaOf(AreaId::Project).first, 0x024000u);
    EXPECT_EQ(AreaOf(AreaId::Protection).size(), kBlockSize);
    EXPECT_EQ(AreaOf(AreaId::ExternalVar).selector, Selector::External);
    EXPECT_TRUE(IsUnprotected(0));
    EXPECT_TRUE(IsUnprotected(static_cast<std::int32_t>(kUnprotectedMarker)));
    EXPECT_FALSE(IsUnprotected(-1));
    EXPECT_FALSE(IsUnprotected(0xC0DE));
}

}  // namespace
}  // namespace sf
