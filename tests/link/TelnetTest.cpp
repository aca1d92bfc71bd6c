// Telnet framing of the RFC 2217 link: FFh doubled both ways, options answered so that no
// request loops, the gateway's confirmations of a new line setting read back.
#include <gtest/gtest.h>

#include "link/Telnet.h"

namespace {

using ms::Bytes;
constexpr std::uint8_t IAC = 255, SB = 250, SE = 240, WILL = 251, WONT = 252, DO = 253, DONT = 254;

TEST(Telnet, DataBytesFFAreDoubledAndUndoubledAcrossPieces) {
    // A selection by secondary address carries FFh wildcards.
    const Bytes frame{0x68, 0x0B, 0x0B, 0x68, 0x53, 0xFD, 0x52, 0x78, 0x56, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x16};
    const Bytes sent = ms::TelnetCodec::EncodeData(frame.data(), frame.size());
    ASSERT_EQ(sent.size(), frame.size() + 5);
    for (std::size_t cut = 0; cut <= sent.size(); ++cut) {
        ms::TelnetCodec codec;
        Bytes data, reply;
        codec.feed(sent.data(), cut, data, reply);
        codec.feed(sent.data() + cut, sent.size() - cut, data, reply);
        EXPECT_EQ(data, frame) << "cut at " << cut;
        EXPECT_TRUE(reply.empty());
    }
}

TEST(Telnet, OptionsAreAnsweredAsTheRfcAsks) {
    struct Case {
        const char* name;
        Bytes in;
        Bytes reply;
        std::optional<bool> comPort;
    };
    const Case cases[] = {
        {"gateway agrees to COM-PORT", {IAC, DO, 44}, {}, true},
        {"gateway refuses COM-PORT", {IAC, DONT, 44}, {}, false},
        {"binary and SGA are agreed silently", {IAC, DO, 0, IAC, WILL, 0, IAC, WILL, 3, IAC, DO, 3}, {}, {}},
        {"echo refused both ways", {IAC, WILL, 1, IAC, DO, 1}, {IAC, DONT, 1, IAC, WONT, 1}, {}},
        {"refusals need no answer", {IAC, WONT, 1, IAC, DONT, 24}, {}, {}},
        {"NOP and GA carry nothing", {IAC, 241, 0x10, IAC, 249}, {}, {}},
        {"unknown subnegotiation is skipped", {IAC, SB, 24, 1, IAC, SE, 0xE5}, {}, {}},
    };
    for (const auto& c : cases) {
        ms::TelnetCodec codec;
        Bytes data, reply;
        codec.feed(c.in.data(), c.in.size(), data, reply);
        EXPECT_EQ(reply, c.reply) << c.name;
        EXPECT_EQ(codec.comPortAgreed(), c.comPort) << c.name;
    }
    ms::TelnetCodec codec;
    Bytes data, reply;
    const Bytes mixed{0x10, IAC, 241, 0x5B, IAC, SB, 24, 1, IAC, SE, 0xE5};
    codec.feed(mixed.data(), mixed.size(), data, reply);
    EXPECT_EQ(data, (Bytes{0x10, 0x5B, 0xE5}));
}

TEST(Telnet, LineSettingAndItsConfirmation) {
    const Bytes set = ms::TelnetCodec::SetLine(2400, 2);
    const Bytes expected{IAC, SB, 44, 1, 0x00, 0x00, 0x09, 0x60, IAC, SE,  // baud rate
                        IAC, SB, 44, 2, 8, IAC, SE,                        // data size
                        IAC, SB, 44, 3, 3, IAC, SE,                        // EVEN
                        IAC, SB, 44, 4, 1, IAC, SE};                       // one stop bit
    EXPECT_EQ(set, expected);
    // An FFh inside a value is doubled too.
    const Bytes odd = ms::TelnetCodec::SetLine(0x0000FFFF, 1);
    EXPECT_EQ(Bytes(odd.begin(), odd.begin() + 12),
              (Bytes{IAC, SB, 44, 1, 0, 0, IAC, IAC, IAC, IAC, IAC, SE}));
    EXPECT_EQ(odd[odd.size() - 10], 2);  // ODD

    ms::TelnetCodec codec;
    Bytes data, reply;
    const Bytes answers{IAC, SB, 44, 101, 0x00, 0x00, 0x09, 0x60, IAC, SE, IAC, SB, 44, 102, 8, IAC, SE,
                        IAC, SB, 44, 103, 1, IAC, SE};
    codec.feed(answers.data(), answers.size(), data, reply);
    EXPECT_FALSE(codec.line().complete());
    const Bytes stop{IAC, SB, 44, 104, 1, IAC};
    codec.feed(stop.data(), stop.size(), data, reply);
    EXPECT_FALSE(codec.line().complete());  // SE not yet here
    codec.feed(&SE, 1, data, reply);
    ASSERT_TRUE(codec.line().complete());
    EXPECT_EQ(*codec.line().baudRate, 2400u);
    EXPECT_EQ(*codec.line().parity, 1);
    EXPECT_TRUE(data.empty());
}

}  // namespace
