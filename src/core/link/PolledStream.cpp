#include "link/PolledStream.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <poll.h>
#include <unistd.h>

namespace ms {

PolledStream::~PolledStream() { closeStream(); }

void PolledStream::closeStream() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    rx_.clear();
}

void PolledStream::lose(const std::string& reason) {
    if (fd_ < 0) return;
    closeStream();
    if (lost_) lost_(reason);
}

bool PolledStream::withinCeiling() {
    if (rx_.size() <= kBufferCeiling) return true;
    lose("more than " + std::to_string(kBufferCeiling / 1024) +
         " KiB arrived unread: the link is faulty and was closed");
    return false;
}

int PolledStream::bytesWaiting() {
    if (!pump()) return -1;
    return static_cast<int>(rx_.size());
}

int PolledStream::read(std::uint8_t* dst, int max) {
    if (dst == nullptr || max <= 0) return 0;
    pump();
    const auto count = std::min<std::size_t>(static_cast<std::size_t>(max), rx_.size());
    if (count == 0) return 0;
    std::memcpy(dst, rx_.data(), count);
    rx_.erase(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(count));
    return static_cast<int>(count);
}

bool PolledStream::waitForInput(int ms) {
    const std::size_t before = rx_.size();
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        if (fd_ < 0) return false;
        pollfd p{fd_, POLLIN, 0};
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - start)
                                 .count();
        const int left = std::max(ms - static_cast<int>(elapsed), 0);
        const int ready = ::poll(&p, 1, left);
        if (ready < 0 && errno != EINTR) return false;
        if (ready > 0 && !pump()) return false;
        if (rx_.size() > before) return true;
        if (left == 0) return false;
    }
}

}  // namespace ms
