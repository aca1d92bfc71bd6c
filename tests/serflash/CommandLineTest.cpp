// Serflash's command line: order words in any case, FR only with FW, PR only with PW.
#include <gtest/gtest.h>

#include "CommandLine.h"

namespace sf {
namespace {

TEST(CommandLine, OrderWords) {
    struct Case {
        std::vector<std::string> args;
        bool fw, fr, pw, pr;
    };
    // A read order counts only beside its write order: in the third row FR stands next to NO, so
    // fr is expected false although the word was given. The last row has the port alone, and the
    // missing words count as not ordered.
    const Case cases[] = {
        {{"COM3", "FW", "FR", "NO", "NO", "/m/sim4091_232.sim", "C:\\"}, true, true, false, false},
        {{"COM3", "fw", "Fr", "pw", "pr", "f", "d/"}, true, true, true, true},
        {{"COM4", "NO", "FR", "PW", "NO", "f", "d/"}, false, false, true, false},
        {{"COM4", "FW", "NO", "NO", "PR", "f", "d/"}, true, false, false, false},
        {{"COM1", "NO", "NO", "NO", "NO", "f", "d/"}, false, false, false, false},
        {{"COM1"}, false, false, false, false},
    };
    for (const Case& c : cases) {
        const Orders o = ParseOrders(c.args);
        EXPECT_EQ(o.writeFirmware, c.fw) << c.args[0] << " " << c.args.size();
        EXPECT_EQ(o.readFirmware, c.fr);
        EXPECT_EQ(o.writeProject, c.pw);
        EXPECT_EQ(o.readProject, c.pr);
        EXPECT_EQ(o.anyUpdate(), c.fw || c.pw);
        EXPECT_EQ(o.argumentCount, static_cast<int>(c.args.size()));
    }
}

TEST(CommandLine, ProjectFileIsDirectoryWithBankBinAppended) {
    // The directory is joined to the file name as it stands, with no separator put between: the
    // literal holds one backslash, which is the one seen in the result.
    const Orders o = ParseOrders({"/dev/ttyUSB0", "NO", "NO", "PW", "NO", "/fw.sim", "C:\\"});
    EXPECT_EQ(o.port, "/dev/ttyUSB0");
    EXPECT_EQ(o.firmwareFile, "/fw.sim");
    EXPECT_EQ(o.projectFile(), "C:\\bank.bin");
}

}  // namespace
}  // namespace sf
