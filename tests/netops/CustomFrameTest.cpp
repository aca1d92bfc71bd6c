// Frames typed by hand: the key filter, the reformatting, the token parser and "Send"
// against the simulated master.
#include <gtest/gtest.h>

#include "SimBus.h"
#include "bus/Frames.h"
#include "netops/CustomFrame.h"
#include "netops/HexInput.h"

namespace {

using ms::Bytes;
using mstest::k2400Even;
using mstest::Meter;
using mstest::SimRig;

// Follows a typed frame from key press to bus: single keys are filtered, the text is regrouped
// into pairs of digits, ParseCustomFrame turns it into bytes or names what is wrong, and
// SendCustomFrame puts the bytes on the wire. The input tests call these functions on plain
// strings. The CustomSend tests use a simulated bus with one meter at primary address 5 and check
// the result, the message shown, the frames sent and the flags left behind. The text below is
// expected both when there is nothing to send and when no answer comes.
const char* const kFailed = "Attention. The requested operation has failed, try again.";

TEST(CustomFrameInput, KeyFilter) {
    // Besides the digits, control codes 8, 3 and 22 must pass: they are what backspace, Ctrl+C and
    // Ctrl+V deliver as characters.
    for (char32_t key :
         {U'0', U'9', U'A', U'F', U'a', U'f', char32_t{8}, char32_t{3}, char32_t{22}})
        EXPECT_TRUE(ms::IsCustomFrameKey(key)) << static_cast<int>(key);
    // Enter (13), Ctrl+A (1) and Ctrl+X (24) are turned away, and so is U+FF10, a full-width zero
    // that looks like a digit but is not ASCII.
    for (char32_t key : {U' ', U',', U'g', U'G', U'x', U'-', char32_t{13}, char32_t{1},
                         char32_t{24}, U'\u00e9', U'\uff10', char32_t{0x1F600}})
        EXPECT_FALSE(ms::IsCustomFrameKey(key)) << static_cast<int>(key);
}

TEST(CustomFrameInput, ReformatKeepsDigitsInPairs) {
    // Old blanks do not count as byte borders: digits are paired again from the left, so "1 2 3 4
    // 5" gives "12 34 5" and an odd digit ends up last. Upper and lower case stay as typed. The
    // literal with the accented letter is split because a hex escape would otherwise swallow the
    // digits after it.
    const std::pair<const char*, const char*> cases[] = {
        {"681f", "68 1f"},
        {"1040F", "10 40 F"},
        {"10 40 F", "10 40 F"},
        {"", ""},
        {"   ", ""},
        {"g,h; x", ""},
        {"68 0b,0B-68 zz", "68 0b 0B 68"},
        {"\xc3\xa9"
         "12\xe2\x82\xac"
         "3",
         "12 3"},
        {"1 2 3 4 5", "12 34 5"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(ms::ReformatHexInput(in), out) << in;
}

TEST(CustomFrameInput, TokenParser) {
    struct Case {
        const char* text;
        Bytes bytes;
        const char* badToken;  // nullptr: taken
    };
    // A single digit counts as a byte, so "F" is 0x0F, but signs and an 0x prefix are refused.
    // With several bad tokens the first is named ("zz" before "4G"), and a very long one is cut
    // short with dots.
    const Case cases[] = {
        {"68 1f", {0x68, 0x1F}, nullptr},
        {"10 40 F", {0x10, 0x40, 0x0F}, nullptr},
        {"", {}, nullptr},
        {"     ", {}, nullptr},
        {"  68   1F  ", {0x68, 0x1F}, nullptr},
        // Every separator the command line, the dialog and a paste may carry.
        {"10\t40\r\n01,41;16", {0x10, 0x40, 0x01, 0x41, 0x16}, nullptr},
        {"10, 40 ;01 ,, 41\n\n16", {0x10, 0x40, 0x01, 0x41, 0x16}, nullptr},
        // One token that is not a byte refuses the frame: nothing is ever skipped.
        {"123 45", {}, "123"},
        {"0000FF 1", {}, "0000FF"},
        {"FFFFFFFFFFFFFFFFFFFFFFFFF 7", {}, "FFFFFFFFFFFFFFFFFFFF..."},
        {"zz 10 4G 40", {}, "zz"},
        {"10 4G 40", {}, "4G"},
        {"-1 +2", {}, "-1"},
        {"0x4 5", {}, "0x4"},
        {"\xc3\xa9 E5", {}, "\xc3\xa9"},
        {"10 40 01 41 16.", {}, "16."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const ms::ParsedFrame parsed = ms::ParseCustomFrame(c.text);
        EXPECT_EQ(parsed.bytes, c.bytes);
        EXPECT_FALSE(parsed.tooLong);
        // The null pointer has to become an empty text here, because comparing a std::string with
        // a null char pointer is undefined.
        EXPECT_EQ(parsed.badToken, c.badToken ? c.badToken : "");
        EXPECT_EQ(parsed.refused(), c.badToken != nullptr);
    }
    EXPECT_EQ(ms::CustomFrameRefusal(ms::ParseCustomFrame("10 4G 40")),
              "'4G' is not a byte (one or two hexadecimal digits, 00 to FF): the frame was not sent.");
    EXPECT_EQ(ms::CustomFrameRefusal(ms::ParseCustomFrame("10 40")), "");
}

TEST(CustomFrameInput, KeyReleaseNeverChangesTheBytesOfAPaste) {
    // Regrouping is held back where it would join short tokens: "10 40 5 45 16" would turn into
    // "10 40 54 51 6", another frame. A lone digit at the very end is harmless, as in "12 3".
    const std::pair<const char*, const char*> cases[] = {
        {"1040054516", "10 40 05 45 16"},         // typed
        {"12 3", "12 3"},                         // typed, odd digit last
        {"12 34 5", "12 34 5"},
        {"00, 11;\t22\r\n33", "00 11 22 33"},     // a paste of pairs: put in the field's form
        {"1,2,3", "1,2,3"},                       // 01 02 03 would become 12 03
        {"10 40 5 45 16", "10 40 5 45 16"},
        {"1040054516 ", "10 40 05 45 16"},        // a pasted stream of digits
        {"10 405", "10 40 5"},
        {"10\t4 01", "10\t4 01"},
        {"hello, world 10", "hello, world 10"},   // refused by "Send", left as it is
        {"0x10 40", "0x10 40"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(ms::ReformatAfterKey(in), out) << in;
}

TEST(CustomFrameInput, AtMost10001Bytes) {
    std::string text;
    for (int i = 0; i < 10001; ++i) text += "AB ";
    ms::ParsedFrame parsed = ms::ParseCustomFrame(text);
    EXPECT_EQ(parsed.bytes.size(), 10001u);
    EXPECT_FALSE(parsed.tooLong);
    // One more token makes 10002 bytes. The frame is then dropped whole instead of being cut to
    // the limit.
    parsed = ms::ParseCustomFrame(text + "01");
    EXPECT_TRUE(parsed.tooLong);
    EXPECT_TRUE(parsed.bytes.empty());
    EXPECT_EQ(ms::CustomFrameRefusal(parsed), "The frame has more than 10001 bytes and was not sent.");
    // A bad token past the limit is still named.
    parsed = ms::ParseCustomFrame(text + "01 zz");
    EXPECT_EQ(parsed.badToken, "zz");
    // A megabyte of pasted text is parsed in one go.
    const std::string huge(1 << 20, '7');
    // The megabyte is one token of 1,048,576 digits and so no byte. Regrouped, it becomes 524,288
    // valid pairs, which fail on length instead.
    EXPECT_TRUE(ms::ParseCustomFrame(huge).refused());
    EXPECT_TRUE(ms::ParseCustomFrame(ms::ReformatHexInput(huge)).tooLong);
}

// Inheriting SimRig lets the tests use bus, state, host and master directly. The fixture has the
// same name as the result type, so the tests must write ms::CustomSend for the latter.
class CustomSend : public ::testing::Test, public SimRig {
  protected:
    CustomSend() { model.slaves = {Meter(5, "00000005", k2400Even)}; }
};

TEST_F(CustomSend, SendsTheBytesUnchangedAndShowsTheAnswer) {
    state.snifferFlag = true;
    // The frame is 10, control 40, address 05, check sum 45 (40 + 05) and 16. The lone "5" must go
    // out as 05.
    const ms::CustomSend sent = ms::SendCustomFrame(bus, "10 40 5 45 16");
    EXPECT_EQ(sent.result, ms::CustomSendResult::Answered);
    // A blank follows each byte of the answer line, the last one included.
    EXPECT_EQ(sent.answerLine, "E5 ");
    EXPECT_EQ(sentFrames(), (std::vector<Bytes>{{0x10, 0x40, 0x05, 0x45, 0x16}}));
    EXPECT_FALSE(state.snifferFlag);
    EXPECT_FALSE(state.operationFlag);
    EXPECT_TRUE(host.trace.empty());
    EXPECT_TRUE(host.messages.empty());
    // Shown once and hidden again: the wait dialog must not stay open after the answer.
    EXPECT_EQ(host.waitDialogShows, 1);
    EXPECT_FALSE(host.waitDialogShown);

    // A tab separates as a blank does: the whole frame goes out, not its tail.
    master.clearLog();
    EXPECT_EQ(ms::SendCustomFrame(bus, "10\t40 5 45 16").answerLine, "E5 ");
    EXPECT_EQ(sentFrames(), (std::vector<Bytes>{{0x10, 0x40, 0x05, 0x45, 0x16}}));

    const ms::CustomSend data = ms::SendCustomFrame(bus, "10 7B 05 80 16");
    ASSERT_EQ(data.result, ms::CustomSendResult::Answered);
    // Eight bytes at three characters each make the 24 compared. The last of them, 05, is the low
    // byte of identification number 00000005, which is sent lowest byte first.
    EXPECT_EQ(data.answerLine.substr(0, 24), "68 15 15 68 08 05 72 05 ");
    EXPECT_EQ(data.answerLine.back(), ' ');
}

TEST_F(CustomSend, FailuresAndRefusals) {
    struct Case {
        const char* name;
        std::string input;
        ms::CustomSendResult result;
        const char* message;
        std::size_t sent;
    };
    std::string tooLong;
    for (int i = 0; i < 10002; ++i) tooLong += "00 ";
    // Empty input fails without a frame on the wire. The two cases that do send one fail for lack
    // of an answer: 10 40 07 47 16 is well formed but nobody has address 7, and in 10 40 05 46 16
    // the sum should be 45, yet it goes out as typed.
    const Case cases[] = {
        {"empty input", "", ms::CustomSendResult::Failed, kFailed, 0},
        {"not a byte", "zz 1FF", ms::CustomSendResult::NotAByte,
         "'zz' is not a byte (one or two hexadecimal digits, 00 to FF): the frame was not sent.", 0},
        {"a tab inside is a separator, a bad byte after it refuses", "10\t40 01 41 1G",
         ms::CustomSendResult::NotAByte,
         "'1G' is not a byte (one or two hexadecimal digits, 00 to FF): the frame was not sent.", 0},
        {"nobody answers", "10 40 07 47 16", ms::CustomSendResult::Failed, kFailed, 1},
        {"a wrong check sum", "10 40 05 46 16", ms::CustomSendResult::Failed, kFailed, 1},
        {"more than 10001 bytes", tooLong, ms::CustomSendResult::TooLong,
         "The frame has more than 10001 bytes and was not sent.", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The log and the messages build up over the loop, so both are emptied to let the counts
        // below stand for this case alone.
        master.clearLog();
        host.messages.clear();
        const ms::CustomSend sent = ms::SendCustomFrame(bus, c.input);
        EXPECT_EQ(sent.result, c.result);
        EXPECT_TRUE(sent.answerLine.empty());
        ASSERT_EQ(host.messages.size(), 1u);
        EXPECT_EQ(host.messages[0].text, c.message);
        EXPECT_EQ(host.messages[0].kind, ms::MessageKind::Warning);
        EXPECT_EQ(sentFrames().size(), c.sent);
        EXPECT_FALSE(state.operationFlag);
        EXPECT_FALSE(host.waitDialogShown);
    }

    // While another bus operation runs nothing is sent; a listening sniffer is told to end.
    master.clearLog();
    host.messages.clear();
    state.snifferFlag = true;
    // This needs a name: an unnamed object would be destroyed at the end of the statement, before
    // the send.
    ms::OperationScope other(bus);
    EXPECT_EQ(ms::SendCustomFrame(bus, "10 40 05 45 16").result, ms::CustomSendResult::Refused);
    EXPECT_TRUE(master.log().empty());
    EXPECT_FALSE(state.snifferFlag);
}

}  // namespace
