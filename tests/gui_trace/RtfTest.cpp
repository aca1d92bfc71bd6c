// The trace file format: our own documents round-trip, rich-edit documents load with
// their colours, and broken documents are refused as a whole.
#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "trace/Rtf.h"

namespace ms {

void PrintTo(const RtfLine& line, std::ostream* os) {
    *os << '"' << line.text << "\" rgb(" << int(line.color.r) << ',' << int(line.color.g) << ','
        << int(line.color.b) << ')';
}

namespace {

constexpr Rgb kBlack{0, 0, 0}, kBlue{0, 0, 255}, kGreen{0, 128, 0}, kRed{255, 0, 0},
    kNavy{0, 0, 128};

TEST(RtfTest, OwnDocumentsRoundTripWithEveryColourAndCharacter) {
    const std::vector<RtfLine> lines = {
        {"Communication Trace", kBlack},
        {"", kBlack},
        {"--Scan through Primary Address--", kBlack},
        {"Tx: 10 7B 05 80 16", kBlue},
        {"Rx: E5", kGreen},
        {"Error: The device have never replied!", kRed},
        {"Another REQ_UD2 required!", kNavy},
        {"", kRed},                                      // empty line keeps its colour
        {"  two leading blanks", kBlue},                 // the blank after \cfN is not text
        {"braces {} and \\par backslashes \\", kGreen},  // no control word sneaks in
        {"tab\there", kBlack},
        {"caf\xC3\xA9 20\xC2\xB0" "C \xE2\x82\xAC clef \xF0\x9D\x84\x9E", {12, 34, 56}},
    };
    const std::string doc = WriteRtf(lines);
    for (unsigned char c : doc) ASSERT_LT(c, 0x80) << "the document is 7-bit text";

    const RtfReadResult back = ReadRtf(doc);
    ASSERT_TRUE(back.ok()) << back.error;
    EXPECT_EQ(back.lines, lines);

    EXPECT_TRUE(ReadRtf(WriteRtf({})).ok());
    EXPECT_TRUE(ReadRtf(WriteRtf({})).lines.empty());
}

// Line by line: each line reaches the caller as soon as it ended, moved out of the
// reader, which keeps none of them; a fault after some lines still refuses the document.
TEST(RtfTest, LinesReachTheCallerOneByOne) {
    const std::vector<RtfLine> lines = {{"first", kBlue}, {"", kRed}, {"third", kGreen}};
    const std::string doc = WriteRtf(lines);
    std::vector<RtfLine> taken;
    const std::string error = ReadRtf(doc, [&](std::string&& text, Rgb color) {
        taken.push_back({std::move(text), color});
    });
    EXPECT_EQ(error, "");
    EXPECT_EQ(taken, lines);

    taken.clear();
    const std::string cut = doc.substr(0, doc.rfind("third"));
    const std::string fault = ReadRtf(cut, [&](std::string&& text, Rgb color) {
        taken.push_back({std::move(text), color});
    });
    EXPECT_NE(fault.find("truncated"), std::string::npos) << fault;
    EXPECT_EQ(taken.size(), 2u) << "the lines before the fault were handed over";
    EXPECT_TRUE(ReadRtf(cut).lines.empty()) << "the whole-document form drops them";
}

// What a Windows rich-edit control writes for a trace, with the extras it may add.
constexpr const char* kRichEditSample =
    "{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1040{\\fonttbl{\\f0\\fswiss\\fcharset0 "
    "Arial;}{\\f1\\fnil\\fcharset2 Symbol;}}\r\n"
    "{\\colortbl ;\\red0\\green0\\blue255;\\red0\\green128\\blue0;\\red255\\green0\\blue0;"
    "\\red0\\green0\\blue128;}\r\n"
    "{\\*\\generator Msftedit 5.41.21.2510;}\\viewkind4\\uc1\\pard\\f0\\fs16 Communication "
    "Trace\\par\r\n"
    "\\par\r\n"
    "--Scan through Primary Address--\\par\r\n"
    "\\cf1 Tx: 10 7B 05 80 16\\par\r\n"
    "\\cf2 Rx: E5\\par\r\n"
    "\\cf3 Error: The device have never replied!\\par\r\n"
    "\\cf4 Another REQ_UD2 required!\\cf0\\par\r\n"
    "{\\*\\bkmkstart here}Temp 20\\'b0C \\'80 caf\\u233?\\u-3913?\\par\r\n"
    "{\\pict\\wmetafile8\\picw10\\pich10 0100090000\\bin4 }{}\\}{\\par}after picture\\par\r\n"
    "\\cf1 blue\\cf3  then red\\line second\\tab part\\par\r\n"
    "\\uc2\\u8364\\'80\\'80 euro\\uc0\\u8364 euro\\par\r\n"
    "}\r\n";

TEST(RtfTest, RichEditDocumentLoadsWithItsColours) {
    const RtfReadResult r = ReadRtf(std::string(kRichEditSample) + std::string(1, '\0'));
    ASSERT_TRUE(r.ok()) << r.error;
    const std::vector<RtfLine> expected = {
        {"Communication Trace", kBlack},
        {"", kBlack},
        {"--Scan through Primary Address--", kBlack},
        {"Tx: 10 7B 05 80 16", kBlue},
        {"Rx: E5", kGreen},
        {"Error: The device have never replied!", kRed},
        {"Another REQ_UD2 required!", kNavy},
        // \'hh in code page 1252, \u with its fallback skipped, \u below zero
        {"Temp 20\xC2\xB0" "C \xE2\x82\xAC caf\xC3\xA9\xEF\x82\xB7", kBlack},
        {"", kBlack},  // the \par inside a group still ends a line; the picture is skipped
        {"after picture", kBlack},
        {"blue then red", kBlue},  // a line takes the colour of its first character
        {"second\tpart", kRed},
        {"\xE2\x82\xAC euro\xE2\x82\xAC" "euro", kRed},  // \uc0: no fallback, the blank delimits
    };
    EXPECT_EQ(r.lines, expected);
}

TEST(RtfTest, ColourIndexesOutsideTheTableAreBlack) {
    const RtfReadResult r =
        ReadRtf("{\\rtf1{\\colortbl;\\red0\\green0\\blue255;}\\cf9 far\\par\\cf1 near\\par}");
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.lines, (std::vector<RtfLine>{{"far", kBlack}, {"near", kBlue}}));
}

TEST(RtfTest, EachLostSurrogateHalfGivesOneReplacementCharacter) {
    struct Case {
        const char* body;
        const char* text;
    };
    const Case cases[] = {
        {"\\u55357?\\u56832?", "\U0001F600"},                // a whole pair
        {"\\u55357?\\u55357?\\u56832?", "\uFFFD\U0001F600"},  // a lone high half, then a pair
        {"\\u55357?x", "\uFFFDx"},                           // a high half before a character
        {"\\u56832?", "\uFFFD"},                             // a lone low half
        {"a\\u55357?", "a\uFFFD"},                           // a high half at the end of the line
    };
    for (const auto& c : cases) {
        const RtfReadResult r = ReadRtf(std::string("{\\rtf1 ") + c.body + "\\par}");
        ASSERT_TRUE(r.ok()) << r.error;
        ASSERT_EQ(r.lines.size(), 1u) << c.body;
        EXPECT_EQ(r.lines[0].text, std::string(c.text)) << c.body;
    }
}

TEST(RtfTest, BrokenDocumentsAreRefusedWithAReason) {
    const std::string good = "{\\rtf1{\\colortbl;\\red0\\green0\\blue255;}\\cf1 Tx: 10\\par}";
    struct Case {
        const char* name;
        std::string data;
        const char* reason;
    } cases[] = {
        {"empty", "", "empty"},
        {"blank", " \r\n ", "empty"},
        {"plain text", "Tx: 10 7B 05 80 16\r\n", "does not begin"},
        {"binary", std::string("\x89PNG\r\n\x1a\n\0\0", 10), "does not begin"},
        {"truncated", good.substr(0, good.size() - 1), "truncated"},
        {"cut after backslash", "{\\rtf1 abc\\", "truncated"},
        {"cut in escape", "{\\rtf1 abc\\'8", "truncated"},
        {"bad escape", "{\\rtf1 abc\\'zz}", "bad \\'"},
        {"bin past the end", "{\\rtf1 {\\pict\\bin999 abc}}", "truncated"},
        {"extra closing brace", good + "}", "after the end"},
        {"two documents", good + good, "after the end"},
        {"deep nesting", "{\\rtf1" + std::string(5000, '{'), "nested"},
    };
    for (const Case& c : cases) {
        const RtfReadResult r = ReadRtf(c.data);
        EXPECT_FALSE(r.ok()) << c.name;
        EXPECT_NE(r.error.find(c.reason), std::string::npos) << c.name << ": " << r.error;
        EXPECT_TRUE(r.lines.empty()) << c.name;
    }
}

TEST(RtfTest, EveryCutOfADocumentIsRefused) {
    const std::string doc = WriteRtf({{"Tx: 10 7B 05 80 16", kBlue}, {"Rx: E5", kGreen}});
    const std::size_t end = doc.rfind('}');
    for (std::size_t n = 0; n < end; ++n) {
        const RtfReadResult r = ReadRtf(std::string_view(doc).substr(0, n));
        EXPECT_FALSE(r.ok()) << "accepted a cut at " << n;
        EXPECT_TRUE(r.lines.empty());
    }
}

TEST(RtfTest, RandomBytesAfterTheHeaderNeverCrash) {
    std::mt19937 rng(4091);
    const std::string alphabet = "{}\\'*abcfinpru0123456789- ;\r\n\x80\xff";
    for (int round = 0; round < 3000; ++round) {
        std::string data = "{\\rtf1 ";
        const int length = static_cast<int>(rng() % 200);
        for (int i = 0; i < length; ++i) data += alphabet[rng() % alphabet.size()];
        const RtfReadResult r = ReadRtf(data);
        if (!r.ok()) {
            EXPECT_TRUE(r.lines.empty());
        }
    }
}

}  // namespace
}  // namespace ms
