// The baud-rate and parity rows: every encoding leads back to its row, codes without a
// row fall back as the callers expect, and "2400E" is read and written.
#include <gtest/gtest.h>

#include <string>

#include "bus/Codes.h"

namespace {

using ms::BaudRow;
using ms::Combination;
using ms::FindRow;
using ms::ParityRow;

TEST(Rates, EveryColumnLeadsBackToItsRow) {
    for (const BaudRow& row : ms::kBaudRows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(ms::BaudRowOf(row.code), &row);
        EXPECT_EQ(FindRow(ms::kBaudRows, &BaudRow::rate, row.rate), &row);
        EXPECT_EQ(FindRow(ms::kBaudRows, &BaudRow::text, std::string(row.text)), &row);
        EXPECT_EQ(FindRow(ms::kBaudRows, &BaudRow::comIndex, row.comIndex), &row);
        EXPECT_EQ(FindRow(ms::kBaudRows, &BaudRow::ci, row.ci), &row);
        EXPECT_EQ(FindRow(ms::kBaudRows, &BaudRow::keyText, std::string(row.keyText)), &row);
        EXPECT_EQ(ms::BaudCodeText(row.code), row.text);
        EXPECT_EQ(ms::BaudRateOf(row.code), row.rate);
        EXPECT_EQ(ms::BaudComIndex(row.code), row.comIndex);
    }
    for (const ParityRow& row : ms::kParityRows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(ms::ParityRowOf(row.code), &row);
        EXPECT_EQ(FindRow(ms::kParityRows, &ParityRow::text, std::string(row.text)), &row);
        EXPECT_EQ(FindRow(ms::kParityRows, &ParityRow::comByte, row.comByte), &row);
        EXPECT_EQ(FindRow(ms::kParityRows, &ParityRow::udpByte, row.udpByte), &row);
        EXPECT_EQ(FindRow(ms::kParityRows, &ParityRow::rfc2217, row.rfc2217), &row);
        EXPECT_EQ(FindRow(ms::kParityRows, &ParityRow::keyText, std::string(row.keyText)), &row);
        EXPECT_EQ(ms::ParityRowOfLetter(row.letter), &row);
        EXPECT_EQ(ms::ParityRowOfWord(row.word), &row);
        EXPECT_EQ(ms::ParityCodeText(row.code), row.text);
        EXPECT_EQ(ms::ParityComByte(row.code), row.comByte);
        EXPECT_EQ(ms::ParityUdpByte(row.code), row.udpByte);
        EXPECT_EQ(ms::ParityRfc2217(row.code), row.rfc2217);
        for (const BaudRow& baud : ms::kBaudRows) {
            const Combination c{baud.code, row.code};
            std::string error;
            EXPECT_EQ(ms::ParseRate(ms::RateText(c), error), c) << ms::RateText(c);
            EXPECT_EQ(error, "");
        }
    }
    for (std::size_t i = 0; i < ms::kBaudCodes.size(); ++i) EXPECT_EQ(ms::kBaudCodes[i], ms::kBaudRows[i].code);
}

TEST(Rates, LookupsTakeWhatTheirCallersTake) {
    // Texts compare exactly; letters and the simulator's words in either case.
    EXPECT_EQ(FindRow(ms::kParityRows, &ParityRow::text, std::string("even")), nullptr);
    EXPECT_EQ(FindRow(ms::kParityRows, &ParityRow::keyText, std::string("EVEN")), nullptr);
    EXPECT_EQ(FindRow(ms::kBaudRows, &BaudRow::keyText, std::string("")), nullptr);
    EXPECT_EQ(ms::ParityRowOfLetter('e'), &ms::kParityRows[2]);
    EXPECT_EQ(ms::ParityRowOfLetter('X'), nullptr);
    EXPECT_EQ(ms::ParityRowOfWord("EvEn"), &ms::kParityRows[2]);
    EXPECT_EQ(ms::ParityRowOfWord("eve"), nullptr);
    EXPECT_EQ(ms::ParityRowOfWord(""), nullptr);
    // Codes without a row: no row, and the encodings of 300 bps NONE.
    for (const std::uint8_t code : {0, 7, 10, 255}) {
        EXPECT_EQ(ms::BaudRowOf(static_cast<std::uint8_t>(code)), nullptr) << code;
        EXPECT_EQ(ms::BaudCodeText(static_cast<std::uint8_t>(code)), "300 bps") << code;
        EXPECT_EQ(ms::BaudRateOf(static_cast<std::uint8_t>(code)), 300) << code;
        EXPECT_EQ(ms::BaudComIndex(static_cast<std::uint8_t>(code)), 0) << code;
    }
    for (const std::uint8_t code : {3, 255}) {
        EXPECT_EQ(ms::ParityRowOf(static_cast<std::uint8_t>(code)), nullptr) << code;
        EXPECT_EQ(ms::ParityCodeText(static_cast<std::uint8_t>(code)), "NONE") << code;
        EXPECT_EQ(ms::ParityComByte(static_cast<std::uint8_t>(code)), 0) << code;
        EXPECT_EQ(ms::ParityUdpByte(static_cast<std::uint8_t>(code)), 0) << code;
        EXPECT_EQ(ms::ParityRfc2217(static_cast<std::uint8_t>(code)), 1) << code;
    }
    EXPECT_EQ(ms::RateText({4, 3}), "2400?");
    EXPECT_EQ(ms::BaudRatesText(", ", " or "), "300, 600, 1200, 2400, 4800, 9600, 19200 or 38400");
    EXPECT_EQ(ms::BaudRatesText(" ", " "), "300 600 1200 2400 4800 9600 19200 38400");
}

TEST(Rates, ParseRateNamesWhatIsWrong) {
    const std::string notARate = "' is not a rate: the baud rate and N, E or O, e.g. 2400E";
    const std::string rates = ": use 300, 600, 1200, 2400, 4800, 9600, 19200 or 38400";
    struct Case {
        const char* text;
        Combination rate;
        std::string error;
    };
    const Case cases[] = {
        {"2400E", {4, 2}, ""},
        {"300n", {1, 0}, ""},
        {"38400o", {9, 1}, ""},
        {"", {4, 2}, "'" + notARate},
        {"E", {4, 2}, "'E" + notARate},
        {"2400", {4, 2}, "'2400" + notARate},
        {"2400X", {4, 2}, "'2400X" + notARate},
        {" 2400E", {4, 2}, "' 2400E" + notARate},
        {"+2400E", {4, 2}, "'+2400E" + notARate},
        {"2401E", {4, 2}, "no M-Bus baud rate 2401" + rates},
        {"-300N", {4, 2}, "no M-Bus baud rate -300" + rates},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error = "left from before";
        EXPECT_EQ(ms::ParseRate(c.text, error), c.rate);
        EXPECT_EQ(error, c.error);
    }
}

TEST(Rates, ParseRatesTakesAllOrNothing) {
    std::string error;
    EXPECT_EQ(ms::ParseRates("2400E,300n,2400E", error), (std::vector<Combination>{{4, 2}, {1, 0}, {4, 2}}));
    EXPECT_EQ(error, "");
    for (const char* text : {"2400E,,300N", "2400E,", ""}) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(ms::ParseRates(text, error).empty());
        EXPECT_EQ(error, "'' is not a rate: the baud rate and N, E or O, e.g. 2400E");
    }
    EXPECT_TRUE(ms::ParseRates("2400E,1000N", error).empty());
    EXPECT_EQ(error, "no M-Bus baud rate 1000: use 300, 600, 1200, 2400, 4800, 9600, 19200 or 38400");
}

}  // namespace
