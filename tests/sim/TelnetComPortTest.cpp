// The RFC 2217 server side of the simulated TCP gateway: option negotiation, the serial
// settings the client sets, and FFh doubling.
#include <gtest/gtest.h>

#include "sim/TelnetComPort.h"

using ms::Bytes;
using sim::ComPortSetting;
using sim::TelnetComPort;

namespace {

// These are the Telnet bytes as they go over the wire. A command starts with IAC, so an FFh that
// is data has to be sent twice. COM is the option number RFC 2217 uses for its serial port
// commands.
constexpr std::uint8_t IAC = 0xFF, DONT = 0xFE, DO = 0xFD, WONT = 0xFC, WILL = 0xFB, SB = 0xFA,
                       SE = 0xF0, COM = 44;

// The left side is taken by value and extended, so joining two commands in a table row leaves both
// operands as they were.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Sub(1, {0, 0, 0x25, 0x80}) becomes FF FA 2C 01 00 00 25 80 FF F0.
Bytes Sub(std::uint8_t command, const Bytes& value) {
    Bytes b = {IAC, SB, COM, command};
    for (auto v : value) {
        b.push_back(v);
        // A single FFh in the value would be read as the start of a command, so 00 00 FF FF goes
        // out as 00 00 FF FF FF FF.
        if (v == IAC) b.push_back(IAC);
    }
    // The closing IAC SE is added after the loop because its IAC must stay single to end the
    // sub-negotiation.
    b.insert(b.end(), {IAC, SE});
    return b;
}

// Feeds the bytes one at a time when split, so that every command crosses a boundary.
Bytes Feed(TelnetComPort& port, const Bytes& in, Bytes& reply, bool split = false) {
    if (!split) return port.receive(in.data(), in.size(), reply);
    Bytes data;
    for (auto b : in) {
        // The same reply goes into each call, so the split runs match the table only if receive()
        // appends to it and keeps a half-read command between calls.
        const Bytes part = port.receive(&b, 1, reply);
        data.insert(data.end(), part.begin(), part.end());
    }
    return data;
}

// The greeting comes first so that the client's WILL 44 is the answer to the port's own DO 44. The
// tests that use this port start with the option agreed.
TelnetComPort Agreed() {
    TelnetComPort port(ComPortSetting{});
    port.greeting();
    Bytes reply;
    const Bytes will = {IAC, WILL, COM};
    port.receive(will.data(), will.size(), reply);
    return port;
}

// One port goes through the rows in order, and later rows need the state left by earlier ones:
// WONT 3 is acknowledged because the row before it turned option 3 on.
TEST(TelnetComPort, NegotiatesWithoutLoops) {
    TelnetComPort port(ComPortSetting{});
    EXPECT_EQ(port.greeting(),
              (Bytes{IAC, WILL, 0, IAC, DO, 0, IAC, WILL, 3, IAC, DO, 3, IAC, DO, COM}));
    struct Case {
        Bytes in;
        Bytes reply;
        const char* what;
    } cases[] = {
        {{IAC, WILL, COM}, {}, "the answer to our DO is not answered again"},
        {{IAC, WILL, COM}, {}, "a repeated WILL changes nothing"},
        {{IAC, DO, 0, IAC, WILL, 0}, {}, "answers to our offers"},
        {{IAC, WILL, 24}, {IAC, DONT, 24}, "an unknown option offered is refused"},
        {{IAC, DO, 1}, {IAC, WONT, 1}, "echo asked for is refused"},
        {{IAC, DONT, 1}, {}, "refusing what is off needs no answer"},
        {{IAC, WILL, 3}, {}, "the answer to our DO SGA"},
        {{IAC, WONT, 3}, {IAC, DONT, 3}, "the client turns SGA off: acknowledged"},
        {{IAC, WILL, 3}, {IAC, DO, 3}, "and on again"},
        {{IAC, 0xF1, IAC, 0xF6, IAC, 0xF3}, {}, "NOP, are-you-there, break: ignored"},
    };
    for (const auto& c : cases) {
        Bytes reply;
        // Negotiation bytes must not turn up in the data, so the returned bytes are checked as
        // well as the reply.
        EXPECT_TRUE(Feed(port, c.in, reply).empty()) << c.what;
        EXPECT_EQ(reply, c.reply) << c.what;
    }
    EXPECT_TRUE(port.comPortAgreed());
}

TEST(TelnetComPort, SettingsFromTheClient) {
    for (const bool split : {false, true}) {
        SCOPED_TRACE(split ? "one byte at a time" : "whole");
        TelnetComPort port = Agreed();
        ASSERT_EQ(port.busSetting(), (ms::Combination{4, 2}));  // starts at 2400 EVEN
        // The bus column is the setting after the row, and a row starts from what the earlier ones
        // left. A reply carries the command number plus 100, and nullopt stands for a line setting
        // with no bus counterpart.
        struct Case {
            Bytes in;
            Bytes reply;
            std::optional<ms::Combination> bus;
        } cases[] = {
            // 9600 = 00 00 25 80; parity 1 NONE, 2 ODD, 3 EVEN
            {Sub(1, {0, 0, 0x25, 0x80}), Sub(101, {0, 0, 0x25, 0x80}), ms::Combination{6, 2}},
            {Sub(3, {2}), Sub(103, {2}), ms::Combination{6, 1}},
            {Sub(3, {1}), Sub(103, {1}), ms::Combination{6, 0}},
            {Sub(2, {8}) + Sub(4, {1}), Sub(102, {8}) + Sub(104, {1}), ms::Combination{6, 0}},
            {Sub(1, {0, 0, 0, 0}), Sub(101, {0, 0, 0x25, 0x80}), ms::Combination{6, 0}},  // query
            {Sub(1, {0, 0, 0x01, 0x2C}), Sub(101, {0, 0, 0x01, 0x2C}), ms::Combination{1, 0}},
            {Sub(2, {7}), Sub(102, {7}), std::nullopt},  // 7 data bits: no meter hears it
            {Sub(2, {8}), Sub(102, {8}), ms::Combination{1, 0}},
            {Sub(3, {4}), Sub(103, {4}), std::nullopt},  // MARK
            {Sub(3, {3}), Sub(103, {3}), ms::Combination{1, 2}},
            {Sub(1, {0, 1, 0xC2, 0}), Sub(101, {0, 1, 0xC2, 0}), std::nullopt},  // 115200
            // A rate whose bytes hold FFh: doubled inside the sub-negotiation both ways.
            {Sub(1, {0, 0, 0xFF, 0xFF}), Sub(101, {0, 0, 0xFF, 0xFF}), std::nullopt},
            {Sub(1, {0, 0, 0x09, 0x60}), Sub(101, {0, 0, 0x09, 0x60}), ms::Combination{4, 2}},
            {Sub(5, {0}) + Sub(12, {3}), Sub(105, {1}) + Sub(112, {3}), ms::Combination{4, 2}},
            {Sub(0, {}),
             Sub(100, {'m', 'e', 't', 'e', 'r', 's', 'c', 'o', 'p', 'e', '-', 's', 'i', 'm'}),
             ms::Combination{4, 2}},
        };
        for (const auto& c : cases) {
            Bytes reply;
            EXPECT_TRUE(Feed(port, c.in, reply, split).empty());
            EXPECT_EQ(reply, c.reply);
            EXPECT_EQ(port.busSetting(), c.bus);
        }
        // The last rate set was 00 00 09 60, which is 2400, and the rows after it must not have
        // changed it.
        EXPECT_EQ(port.setting().baud, 2400u);
    }
}

// The greeting has asked for option 44 but no WILL has come back, so the rate command gets no
// reply and the rate stays at 2400.
TEST(TelnetComPort, ComPortCommandsWaitForTheAgreement) {
    TelnetComPort port(ComPortSetting{});
    port.greeting();
    Bytes reply;
    Feed(port, Sub(1, {0, 0, 0x25, 0x80}), reply);
    EXPECT_TRUE(reply.empty());
    EXPECT_EQ(port.setting().baud, 2400u);
}

TEST(TelnetComPort, DataWithFFBytes) {
    TelnetComPort port = Agreed();
    // A selection with wildcards, as the client sends it: every FFh doubled.
    const Bytes frame = {0x68, 0x0B, 0x0B, 0x68, 0x73, 0xFD, 0x52, 0xFF, 0xFF,
                         0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x5E, 0x16};
    const Bytes sent = TelnetComPort::Escape(frame);
    // The frame holds eight FFh bytes, so its 17 bytes grow to 25. FDh is left single.
    EXPECT_EQ(sent.size(), frame.size() + 8);
    for (const bool split : {false, true}) {
        Bytes reply;
        EXPECT_EQ(Feed(port, sent, reply, split), frame);
        EXPECT_TRUE(reply.empty());
    }
    // Commands between data bytes leave the data whole.
    Bytes reply;
    // FF F1 is a command without an option byte, FF FF is one data byte FFh, and FF FB 00 is a
    // WILL for option 0. Four data bytes remain: 10 7B FF 16.
    const Bytes mixed = {0x10, IAC, 0xF1, 0x7B, IAC, IAC, IAC, WILL, 0, 0x16};
    EXPECT_EQ(Feed(port, mixed, reply), (Bytes{0x10, 0x7B, 0xFF, 0x16}));
}

}  // namespace
