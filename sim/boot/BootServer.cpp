#include "BootServer.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace bootsim {
namespace {

using Clock = std::chrono::steady_clock;

void MakeRaw(int fd) {
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) return;
    ::cfmakeraw(&tio);
    ::cfsetispeed(&tio, B115200);
    ::cfsetospeed(&tio, B115200);
    ::tcsetattr(fd, TCSANOW, &tio);
}

std::chrono::microseconds WireTime(std::size_t chars, int baud) {
    if (baud <= 0) return std::chrono::microseconds(0);
    return std::chrono::microseconds(static_cast<long long>(chars) * 10 * 1000000 / baud);
}

// Writes on the non-blocking master side; waits while the pseudo-terminal is full (no
// one reads the answers) but gives up as soon as `stop` is set. False when stopped or
// the link failed.
bool WriteAll(int fd, const char* data, std::size_t size, const std::atomic<bool>& stop) {
    while (size > 0) {
        if (stop.load()) return false;
        const ssize_t n = ::write(fd, data, size);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            return false;
        } else {
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 50) < 0 && errno != EINTR) return false;
        }
    }
    return true;
}

// Sends `text` at the wire speed: in slices of 32 characters, each after its time.
bool SendPaced(int fd, const std::string& text, int baud, const std::atomic<bool>& stop) {
    constexpr std::size_t kSlice = 32;
    const auto start = Clock::now();
    for (std::size_t at = 0; at < text.size(); at += kSlice) {
        const std::size_t n = std::min(kSlice, text.size() - at);
        std::this_thread::sleep_until(start + WireTime(at + n, baud));
        if (!WriteAll(fd, text.data() + at, n, stop)) return false;
    }
    return true;
}

// Sleeps until `when`, in slices, so that `stop` is seen.
void SleepUntil(Clock::time_point when, const std::atomic<bool>& stop) {
    constexpr auto kSlice = std::chrono::milliseconds(50);
    while (!stop.load()) {
        const auto now = Clock::now();
        if (now >= when) return;
        std::this_thread::sleep_until(std::min(when, now + kSlice));
    }
}

}  // namespace

Pty::Pty() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    const char* name = ::ptsname(master_);
    if (!name) return;
    path_ = name;
    slave_ = ::open(name, O_RDWR | O_NOCTTY);
    if (slave_ >= 0) MakeRaw(slave_);
    MakeRaw(master_);
}

Pty::~Pty() {
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
}

void ServeBoot(int masterFd, BootDevice& device, const ServerOptions& options,
               const std::atomic<bool>& stop) {
    // Answers nobody reads fill the pseudo-terminal: a blocking write would never see
    // `stop` again.
    if (const int flags = ::fcntl(masterFd, F_GETFL); flags >= 0)
        ::fcntl(masterFd, F_SETFL, flags | O_NONBLOCK);
    // Time at which the first character of the request in hand arrived.
    Clock::time_point lineStart{};
    bool inLine = false;
    std::size_t lineChars = 0;
    while (!stop.load()) {
        if (options.dumpRequest && options.dumpRequest->exchange(false) &&
            !options.dumpPrefix.empty())
            DumpMemory(device, options.dumpPrefix);
        pollfd p{masterFd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        if (!(p.revents & POLLIN)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        char buf[4096];
        const ssize_t n = ::read(masterFd, buf, sizeof buf);
        if (n <= 0) continue;
        const auto now = Clock::now();
        // The request's characters count as arrived one by one at the wire speed.
        std::size_t from = 0;
        for (ssize_t i = 0; i < n; ++i) {
            if (!inLine) {
                inLine = true;
                lineStart = now;
                lineChars = 0;
            }
            ++lineChars;
            if (buf[i] != '\r') continue;
            const auto arrived = lineStart + WireTime(lineChars, options.baud);
            inLine = false;
            for (Reply& r : device.feed(
                     std::string_view(buf + from, static_cast<std::size_t>(i) + 1 - from))) {
                SleepUntil(arrived + std::chrono::milliseconds(r.delayMs), stop);
                if (stop.load()) return;
                // An answer the link does not take is lost, as on a wire.
                SendPaced(masterFd, r.text, options.baud, stop);
                if (stop.load()) return;
            }
            from = static_cast<std::size_t>(i) + 1;
        }
        if (from < static_cast<std::size_t>(n))
            device.feed(std::string_view(buf + from, static_cast<std::size_t>(n) - from));
    }
}

bool DumpMemory(BootDevice& device, const std::string& prefix) {
    bool ok = true;
    for (const auto& [suffix, memory] :
         {std::pair{".program", &device.program()}, std::pair{".external", &device.external()}}) {
        const std::string name = prefix + suffix;
        const std::string temp = name + ".part";
        std::FILE* f = std::fopen(temp.c_str(), "wb");
        if (!f) {
            ok = false;
            continue;
        }
        const bool written = std::fwrite(memory->data(), 1, memory->size(), f) == memory->size();
        ok = std::fclose(f) == 0 && written && std::rename(temp.c_str(), name.c_str()) == 0 && ok;
    }
    return ok;
}

}  // namespace bootsim
