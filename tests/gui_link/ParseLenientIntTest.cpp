#include <gtest/gtest.h>

#include "bus/Codes.h"

namespace {

struct Case {
    const char* text;
    int expected;
};

TEST(ParseLenientInt, KeepsOnlyTheDigitsAndALeadingMinus) {
    const Case cases[] = {
        {"", 0},          {"nan", 0},       {"NaN", 0},      {" -12 ", -12},  {"COM 3", 3},
        {"1-2", 12},      {"abc", 0},       {"1.5", 15},     {"12a3", 123},   {"   ", 0},
        {"-", 0},         {"/dev/ttyUSB1", 1}, {"192", 192}, {"a-1", 1},
        {"99999999999999999999", 2147483647},
    };
    for (const auto& c : cases) EXPECT_EQ(ms::ParseLenientInt(c.text), c.expected) << "'" << c.text << "'";
}

}  // namespace
