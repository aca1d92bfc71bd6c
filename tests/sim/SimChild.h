#pragma once
// meterscope-sim (or another program) as a child of a test, and reading what arrives on
// a file descriptor, for the tests of the transparent links. The child ends with the test,
// even when the test process dies.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "TestFiles.h"
#include "bus/Link.h"

namespace simtest {

class SimChild {
  public:
    // Starts meterscope-sim with args, its standard output and error in `output`.
    SimChild(const std::vector<std::string>& args, const std::filesystem::path& output)
        : output_(output) {
        std::vector<std::string> all = {std::string(METERSCOPE_BIN_DIR) + "/meterscope-sim"};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(127);
            ::dup2(out, 1);
            ::dup2(out, 2);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out);
    }
    ~SimChild() {
        if (pid_ > 0 && ::waitpid(pid_, &status_, WNOHANG) == 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status_, 0);
        }
    }
    SimChild(const SimChild&) = delete;
    SimChild& operator=(const SimChild&) = delete;

    std::string output() const { return mstest::Slurp(output_); }
    // True once the start message ends with "running" (everything is open then).
    bool running() const {
        for (int i = 0; i < 500; ++i) {
            if (output().find("running") != std::string::npos) return true;
            if (exited()) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // The port named in the start message's line that contains `what`
    // ("... on 127.0.0.1 port 40123").
    int portAfter(const std::string& what) const {
        const std::string text = output();
        const auto line = text.find(what);
        const auto port = text.find(" port ", line);
        if (line == std::string::npos || port == std::string::npos) return 0;
        return std::stoi(text.substr(port + 6));
    }
    // The exit code once it ended (at most 5 s), -1 when it did not end by itself.
    int exitCode() {
        for (int i = 0; i < 500; ++i) {
            if (exited()) return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }
    void terminate() {
        if (pid_ > 0) ::kill(pid_, SIGTERM);
    }

  private:
    bool exited() const {
        if (pid_ <= 0) return true;
        if (::waitpid(pid_, &status_, WNOHANG) != pid_) return false;
        pid_ = -1;
        return true;
    }

    std::filesystem::path output_;
    mutable pid_t pid_ = -1;
    mutable int status_ = 0;
};

// What arrives on fd: waits up to firstMs for the first byte, then reads until it has
// been quiet for quietMs. pieces counts the reads it took.
inline ms::Bytes Collect(int fd, int firstMs = 1500, int quietMs = 150, int* pieces = nullptr) {
    ms::Bytes out;
    int reads = 0;
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, out.empty() ? firstMs : quietMs) <= 0) break;
        std::uint8_t buffer[512];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        out.insert(out.end(), buffer, buffer + n);
        ++reads;
    }
    if (pieces) *pieces = reads;
    return out;
}

// Collect for a request that nobody should answer.
inline ms::Bytes Silence(int fd) {
    return Collect(fd, 400);
}

inline ms::Bytes Cat(ms::Bytes a, const ms::Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline bool Contains(const ms::Bytes& haystack, const ms::Bytes& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
           haystack.end();
}

// A TCP connection to 127.0.0.1:port (the simulator's or ser2net's gateway).
inline int Connect(int port) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    EXPECT_EQ(connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << "port " << port;
    return s;
}

// One RFC 2217 COM-PORT-OPTION subnegotiation (IAC SB 44 command value IAC SE).
inline ms::Bytes ComPort(std::uint8_t command, const ms::Bytes& value) {
    return Cat(Cat({0xFF, 0xFA, 44, command}, value), {0xFF, 0xF0});
}

// The telnet commands that set a line: rate, 8 data bits, parity (1 NONE, 3 EVEN), 1 stop.
inline ms::Bytes SetLine(std::uint32_t rate, std::uint8_t parity) {
    const ms::Bytes r = {static_cast<std::uint8_t>(rate >> 24), static_cast<std::uint8_t>(rate >> 16),
                         static_cast<std::uint8_t>(rate >> 8), static_cast<std::uint8_t>(rate)};
    return Cat(Cat(ComPort(1, r), ComPort(2, {8})), Cat(ComPort(3, {parity}), ComPort(4, {1})));
}

}  // namespace simtest
