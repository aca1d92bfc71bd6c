// CSV lines of the readings export and the monitor log: quoting, the formula guard on
// texts (and only on texts), empty fields and line ends.
#include <gtest/gtest.h>

#include "text/Csv.h"

namespace ms {
namespace {

TEST(CsvLine, TextsNeverStartAFormulaFieldsStayAsTheyAre) {
    struct Case {
        const char* in;
        const char* asText;
        const char* asField;
    };
    const Case cases[] = {
        {"=1+1", "'=1+1", "=1+1"},
        {"+49 30", "'+49 30", "+49 30"},
        {"-12.5", "'-12.5", "-12.5"},
        {"@SUM(A1)", "'@SUM(A1)", "@SUM(A1)"},
        {"\tx", "'\tx", "\tx"},
        {"\rx", "\"'\rx\"", "\"\rx\""},
        {"=a,b", "\"'=a,b\"", "\"=a,b\""},
        {"say \"x\"", "\"say \"\"x\"\"\"", "\"say \"\"x\"\"\""},
        {"two\nlines", "\"two\nlines\"", "\"two\nlines\""},
        {"a'b=c", "a'b=c", "a'b=c"},
        {"m³", "m³", "m³"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        std::string text, field;
        CsvLine(text).text(c.in);
        CsvLine(field).field(c.in);
        EXPECT_EQ(text, c.asText) << c.in;
        EXPECT_EQ(field, c.asField) << c.in;
        // The readings export guards its texts first and writes them as fields.
        EXPECT_EQ(CsvField(SpreadsheetInert(c.in)), c.asText) << c.in;
    }
}

TEST(CsvLine, CommasBetweenFieldsBlanksAndLineEnds) {
    std::string out;
    CsvLine csv(out);
    csv.field("time").text("P5").blank().text("-x").blank(2).end("\n");
    csv.field("a").field("b").end("\r\n");
    csv.blank(3).end("\n");
    EXPECT_EQ(out, "time,P5,,'-x,,\na,b\r\n,,\n");
}

}  // namespace
}  // namespace ms
