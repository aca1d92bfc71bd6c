// The command line of every program: --help and --version answer on standard output and
// end; meterscope-decode started at a terminal without frames says what it waits for.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

struct ProgramRun {
    int status = -1;
    std::string out;
};

// Runs a program of the build with standard input from /dev/null; standard output only.
ProgramRun RunProgram(const std::string& program, const std::string& args) {
    const std::string cmd =
        std::string(METERSCOPE_BIN_DIR) + "/" + program + " " + args + " </dev/null 2>/dev/null";
    ProgramRun run;
    std::FILE* pipe = ::popen(cmd.c_str(), "r");
    if (!pipe) return run;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) run.out.append(buf, n);
    const int raw = ::pclose(pipe);
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return run;
}

std::vector<std::string> Programs() {
    std::vector<std::string> names;
    std::stringstream list(METERSCOPE_PROGRAMS);
    for (std::string name; std::getline(list, name, ',');) names.push_back(name);
    return names;
}

TEST(Programs, AnswerHelpAndVersion) {
    const auto programs = Programs();
    ASSERT_GE(programs.size(), 5u);
    for (const std::string& program : programs) {
        SCOPED_TRACE(program);
        const ProgramRun help = RunProgram(program, "--help");
        EXPECT_EQ(help.status, 0);
        EXPECT_NE(help.out.find("sage: " + program), std::string::npos) << help.out;
        EXPECT_NE(help.out.find("--version"), std::string::npos) << help.out;
        const ProgramRun version = RunProgram(program, "--version");
        EXPECT_EQ(version.status, 0);
        EXPECT_TRUE(std::regex_match(version.out,
                                     std::regex("^" + program + "( [a-z-]+)? [0-9]+\\.[0-9]+\n$")))
            << version.out;
    }
}

// The programs that talk to a bus name every kind of link in their help.
TEST(Programs, BusProgramsHelpNamesEveryLinkKind) {
    int checked = 0;
    for (const std::string& program : Programs()) {
        if (program != "Meterscope" && program != "meterscope-bus") continue;
        SCOPED_TRACE(program);
        ++checked;
        const ProgramRun help = RunProgram(program, "--help");
        for (const char* words : {"serial", "UDP", "level converter", "TCP gateway", "RFC 2217"})
            EXPECT_NE(help.out.find(words), std::string::npos) << words << "\n" << help.out;
    }
    if (checked == 0) GTEST_SKIP() << "neither Meterscope nor meterscope-bus is built";
}

// export-config --help names the gateway behind each type number, first to last.
TEST(Programs, ExportConfigHelpNamesEachGatewayType) {
    const ProgramRun run = RunProgram("meterscope-project", "export-config --help");
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("usage: meterscope-project export-config DIR --type N"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("   0  Series QD5101 (M-Bus / Modbus)\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("   4  Series QD5105 (M-Bus - Concentrator)\n"), std::string::npos);
    EXPECT_NE(run.out.find("  11  Series QD5112 (PROFINET / M-Bus)\n"), std::string::npos);
}

// At a terminal without arguments the decoder shows its usage on standard error, then
// reads frames as before (here none: end of input at once).
TEST(Programs, DecodeAtATerminalShowsItsUsage) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string terminal = ::ptsname(master);
    char errName[] = "/tmp/decode-tty-XXXXXX";
    const int errFd = ::mkstemp(errName);
    ASSERT_GE(errFd, 0);

    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int tty = ::open(terminal.c_str(), O_RDWR);
        const int null = ::open("/dev/null", O_WRONLY);
        if (tty < 0 || null < 0) ::_exit(120);
        ::dup2(tty, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(errFd, STDERR_FILENO);
        const std::string program = METERSCOPE_BIN_DIR "/meterscope-decode";
        ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        ::_exit(121);
    }
    // The usage comes before any input; then Ctrl+D ends the input.
    std::string err;
    for (int i = 0; i < 500 && err.find('\n') == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        char buf[512];
        const ssize_t n = ::pread(errFd, buf, sizeof buf, 0);
        err.assign(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
    }
    const char endOfInput = '\x04';
    EXPECT_EQ(::write(master, &endOfInput, 1), 1);
    int status = -1;
    for (int i = 0; i < 500; ++i) {
        if (::waitpid(pid, &status, WNOHANG) == pid) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (i == 499) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ADD_FAILURE() << "meterscope-decode did not end at the end of input";
        }
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(err.rfind("usage: meterscope-decode", 0), 0u) << err;
    ::close(errFd);
    ::unlink(errName);
    ::close(master);
}

}  // namespace
