// The argument line the Netflash stand-in accepts.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "NetflashArguments.h"

namespace {

TEST(NetflashArguments, FormOfTheLine) {
    // A complete line of eight arguments that must pass; the cases below each spoil one field of
    // it. The leading zero in "010" is accepted here.
    const std::vector<std::string> good{
        "192.168.0.010",   "2007", "FW", "NO", "PW", "NO", "/p/MASTER/sim4091-Eth.sim",
        "/p/BANK/bank.bin"};
    EXPECT_EQ(netflash::CheckArguments(good), "");
    struct Case {
        // Index into the line, counted from 0, while the complaints count from 1: the case at 2
        // expects "argument 3".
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
        // A fresh copy for each case, so a complaint can come only from the one field replaced.
        std::vector<std::string> args = good;
        args[c.at] = c.value;
        EXPECT_NE(netflash::CheckArguments(args).find(c.complaint), std::string::npos)
            << netflash::CheckArguments(args);
    }
    EXPECT_NE(netflash::CheckArguments({"192.168.0.10", "2007"}).find("expected 8 arguments"),
              std::string::npos);
}

}  // namespace

namespace {

// The program: records the line to --record FILE and ends, 2 for a line of a wrong form.
int RunNetflash(const std::vector<std::string>& args) {
    std::vector<std::string> all{METERSCOPE_BIN_DIR "/Netflash"};
    all.insert(all.end(), args.begin(), args.end());
    // These pointers lead into the strings of `all`, which must not change or go away before
    // execv. The closing null pointer marks the end of the list, as execv requires.
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // 127 means the program could not be started, -1 that it did not exit normally, for example
    // was ended by a signal. Neither equals the 0 or 2 the test expects.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A file that cannot be opened reads as an empty string, so a missing record shows up as a failed
// comparison.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(NetflashProgram, RecordsTheLineAndEnds) {
    // The process id keeps test runs going on at the same time from sharing one record.
    const std::string record =
        ::testing::TempDir() + "netflash-" + std::to_string(::getpid()) + ".txt";
    EXPECT_EQ(RunNetflash({"--record", record, "127.0.0.1", "2007", "FW", "FR", "NO", "NO",
                           "/p/MASTER/sim4091-Eth.sim", "/p/BANK/bank.bin"}),
              0);
    EXPECT_EQ(ReadAll(record),
              "127.0.0.1\n2007\nFW\nFR\nNO\nNO\n/p/MASTER/sim4091-Eth.sim\n/p/BANK/bank.bin\n");
    EXPECT_EQ(RunNetflash({"--record", record, "127.0.0.1", "2007"}), 2);
    // The short line is recorded even though it is refused with 2, and it replaces the earlier
    // record instead of being appended.
    EXPECT_EQ(ReadAll(record), "127.0.0.1\n2007\n");
    std::remove(record.c_str());
}

}  // namespace
