#include "link/TermiosSerialLink.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace ms {
namespace {

speed_t SpeedOf(int baudRate) {
    switch (baudRate) {
        case 300: return B300;
        case 600: return B600;
        case 1200: return B1200;
        case 2400: return B2400;
        case 4800: return B4800;
        case 9600: return B9600;
        case 19200: return B19200;
        case 38400: return B38400;
        case 57600: return B57600;
        case 115200: return B115200;
        default: return 0;
    }
}

}  // namespace

SerialDeviceKind SerialDeviceKindOf(int fd) {
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return SerialDeviceKind::Device;
    const unsigned majorNumber = major(st.st_rdev);
    return majorNumber >= 136 && majorNumber <= 143 ? SerialDeviceKind::PseudoTerminal
                                                    : SerialDeviceKind::Device;
}

std::string TermiosSerialLink::open(const std::string& device, int baudRate) {
    close();
    device_ = device;
    if (device.empty()) return "no device chosen";
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::strerror(errno);
    termios tio{};
    if (!::isatty(fd) || ::tcgetattr(fd, &tio) != 0) {
        ::close(fd);
        return "not a serial device";
    }
    fd_ = fd;
    kind_ = SerialDeviceKindOf(fd);
    if (setLine(baudRate, 0) != LineChange::Done) {
        const std::string why = "the port does not take " + std::to_string(baudRate) + " bps 8N1";
        close();
        return why;
    }
    ::tcflush(fd_, TCIOFLUSH);
    return {};
}

void TermiosSerialLink::close() {
    closeStream();
    kind_ = SerialDeviceKind::Device;
}

LineChange TermiosSerialLink::setLine(int baudRate, std::uint8_t parityCode) {
    const speed_t speed = SpeedOf(baudRate);
    if (fd_ < 0 || speed == 0) return LineChange::Failed;
    termios tio{};
    if (::tcgetattr(fd_, &tio) != 0) return LineChange::Failed;
    ::cfmakeraw(&tio);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | PARODD | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    if (parityCode == 1) tio.c_cflag |= PARENB | PARODD;
    if (parityCode == 2) tio.c_cflag |= PARENB;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);
    // On a pseudo-terminal the C library reports the dropped parity bit as EINVAL although
    // the rest was set: what the port holds afterwards decides.
    const bool refused = ::tcsetattr(fd_, TCSANOW, &tio) != 0;
    termios now{};
    if (::tcgetattr(fd_, &now) != 0 || ::cfgetospeed(&now) != speed) return LineChange::Failed;
    if (kind_ == SerialDeviceKind::PseudoTerminal) return LineChange::Done;
    const tcflag_t parityBits = PARENB | PARODD;
    if (refused || (now.c_cflag & parityBits) != (tio.c_cflag & parityBits)) return LineChange::Failed;
    return LineChange::Done;
}

bool TermiosSerialLink::checkAlive() {
    if (fd_ < 0) return false;
    pollfd p{fd_, 0, 0};
    if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
        lose("the device hung up");
        return false;
    }
    return true;
}

bool TermiosSerialLink::pump() {
    std::uint8_t chunk[4096];
    // Bounded per call, as a device that streams without end must not hold a caller.
    std::size_t taken = 0;
    while (fd_ >= 0 && taken < kTakePerCall) {
        // A raw terminal read returns 0 both when nothing is there and after a hang-up:
        // poll tells the two apart.
        pollfd p{fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, 0);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return true;
        if ((p.revents & POLLIN) == 0) {
            lose("the device hung up");
            return false;
        }
        const ssize_t got = ::read(fd_, chunk, sizeof chunk);
        if (got > 0) {
            taken += static_cast<std::size_t>(got);
            rx_.insert(rx_.end(), chunk, chunk + got);
            if (!withinCeiling()) return false;
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        // Readable without a byte, or an I/O error: unplugged, or its other end is gone.
        lose(got == 0 ? "the device hung up" : std::strerror(errno));
        return false;
    }
    return fd_ >= 0;
}

WriteResult TermiosSerialLink::write(const std::uint8_t* src, int count) {
    if (fd_ < 0) return WriteResult::Rejected;
    int sent = 0;
    while (sent < count) {
        const ssize_t n = ::write(fd_, src + sent, static_cast<std::size_t>(count - sent));
        if (n > 0) {
            sent += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd_, POLLOUT, 0};
            if (::poll(&p, 1, 1000) > 0) continue;
            return WriteResult::Rejected;
        }
        lose(n < 0 ? std::strerror(errno) : "the device hung up");
        return WriteResult::Rejected;
    }
    return WriteResult::Ok;
}

void TermiosSerialLink::discardInput() {
    if (fd_ < 0) return;
    ::tcflush(fd_, TCIFLUSH);
    rx_.clear();
}

void TermiosSerialLink::discardOutput() {
    if (fd_ >= 0) ::tcflush(fd_, TCOFLUSH);
}

}  // namespace ms
