// The argument line the Netflash stand-in accepts.
#include <gtest/gtest.h>

#include "NetflashArguments.h"

namespace {

TEST(NetflashArguments, FormOfTheLine) {
    const std::vector<std::string> good{
        "192.168.0.010",   "2007", "FW", "NO", "PW", "NO", "/p/MASTER/sim4091-Eth.sim",
        "/p/BANK/bank.bin"};
    EXPECT_EQ(netflash::CheckArguments(good), "");
    struct Case {
        std::size_t at;
        const char* value;
        const char* complaint;
    };
    const Case cases[] = {
        {0, "192.168.0", "not a device address"},
        {0, "192.168.0.256", "not a device address"},
        {0, "192.168.0.1x", "not a device address"},
        {0, "1921.168.0.1", "not a device address"},
        {1, "2008", "must be 2007"},
        {2, "FR", "argument 3 must be FW or NO"},
        {5, "pr", "argument 6 must be PR or NO"},
        {7, "", "no project file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        std::vector<std::string> args = good;
        args[c.at] = c.value;
        EXPECT_NE(netflash::CheckArguments(args).find(c.complaint), std::string::npos)
            << netflash::CheckArguments(args);
    }
    EXPECT_NE(netflash::CheckArguments({"192.168.0.10", "2007"}).find("expected 8 arguments"),
              std::string::npos);
}

}  // namespace
