// meterscope-bootsim as a program and its device's memory over a long run.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "BootDevice.h"
#include "BootProtocol.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Waits up to `ms` for the child to end; its wait status, or -1 while it still runs.
int WaitEnd(pid_t pid, int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) return status;
        if (Clock::now() >= end) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// A client that sends read requests and never reads the answers: they fill the
// pseudo-terminal. SIGTERM still ends the simulator at once, and its link goes away.
TEST(BootSimProgram, EndsOnSigtermWhenNobodyReadsItsAnswers) {
    const fs::path dir = fs::temp_directory_path() / ("bootsim-term-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string link = (dir / "tty").string();
    const std::string program = METERSCOPE_BIN_DIR "/meterscope-bootsim";
    char* const args[] = {const_cast<char*>(program.c_str()), const_cast<char*>("--baud"),
                          const_cast<char*>("0"),             const_cast<char*>("--link"),
                          const_cast<char*>(link.c_str()),    nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, program.c_str(), &actions, nullptr, args, environ), 0);
    posix_spawn_file_actions_destroy(&actions);

    for (int i = 0; i < 500 && !fs::exists(link); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const int fd = ::open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    EXPECT_GE(fd, 0);
    if (fd >= 0) {
        // 2000 answers of 258 characters: far more than the pseudo-terminal holds.
        const std::string request = sf::ReadRequest(sf::Selector::Program, 0x4000);
        for (int i = 0; i < 2000; ++i) {
            if (::write(fd, request.data(), request.size()) < 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    ::kill(pid, SIGTERM);
    int status = WaitEnd(pid, 5000);
    if (status == -1) {
        ::kill(pid, SIGKILL);
        status = WaitEnd(pid, 5000);
        ADD_FAILURE() << "meterscope-bootsim did not end on SIGTERM";
    } else {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_FALSE(fs::is_symlink(link));
    }
    if (fd >= 0) ::close(fd);
    fs::remove_all(dir);
}

// A long run keeps only the newest request lines, and a line without its carriage
// return does not grow without bound either.
TEST(BootSimDevice, KeepsABoundedLookBackOfRequests) {
    bootsim::BootDevice device;
    const std::string first = sf::ReadRequest(sf::Selector::Program, 0x4000);
    const std::string last = sf::ReadRequest(sf::Selector::Program, 0x4080);
    device.feed(first);
    for (std::size_t i = 0; i < bootsim::kKeptRequests; ++i) device.feed(last);
    ASSERT_EQ(device.requests().size(), bootsim::kKeptRequests);
    EXPECT_EQ(device.requests().front(), last.substr(0, 14));

    const int refusedBefore = device.refused();
    for (int i = 0; i < 1000; ++i) device.feed(std::string(1000, 'A'));
    const auto replies = device.feed("\r");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].text, "00 ERR!\r\n");
    EXPECT_EQ(device.refused(), refusedBefore + 1);
    EXPECT_LE(device.requests().back().size(), bootsim::kLongestLine);
    // The next request is read as usual.
    ASSERT_EQ(device.feed(first).size(), 1u);
    EXPECT_EQ(device.requests().back(), first.substr(0, 14));
}

}  // namespace
