/*
 * Drives the serial line through a non-blocking descriptor and a receive buffer in memory. Looking
 * at or taking characters first drains the descriptor into the buffer, so a count or a line-end
 * test covers what has arrived by then, while waitForMore sleeps in poll until something new
 * comes. No lock guards the buffer, so calls must come from one thread at a time.
 */
#include "PosixBootPort.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <regex>

namespace sf {

std::string DevicePathOf(const std::string& name) {
    static const std::regex com("^[Cc][Oo][Mm]([0-9]{1,3})$");
    std::smatch m;
    if (std::regex_match(name, m, com)) {
        // "COM3" gives /dev/ttyS2. "COM0" fails the test below and is used as a path. Three digits
        // at most keep atoi in range.
        const int n = std::atoi(m[1].str().c_str());
        if (n >= 1) return "/dev/ttyS" + std::to_string(n - 1);
    }
    return name;
}

PosixBootPort::~PosixBootPort() {
    if (fd_ >= 0) ::close(fd_);
}

bool PosixBootPort::open(const std::string& name) {
    // A port that is already open stays as it is, whatever the new name says.
    if (fd_ >= 0) return true;
    // O_NOCTTY keeps the port from becoming the controlling terminal; O_NONBLOCK lets open return
    // without a carrier and read return at once when nothing has come.
    const int fd = ::open(DevicePathOf(name).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) {
        ::close(fd);
        return false;
    }
    ::cfmakeraw(&tio);
    ::cfsetispeed(&tio, B115200);
    ::cfsetospeed(&tio, B115200);
    tio.c_cflag &= ~static_cast<tcflag_t>(PARENB | CSTOPB | CSIZE | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
        ::close(fd);
        return false;
    }
    // A pseudo-terminal has no DTR line: a refusal is harmless.
    int dtr = TIOCM_DTR;
    (void)::ioctl(fd, TIOCMBIS, &dtr);
    // Stored only after the settings were accepted, so isOpen does not report a half-configured
    // port.
    fd_ = fd;
    received_.clear();
    return true;
}

void PosixBootPort::drain() {
    if (fd_ < 0) return;
    char buf[1024];
    for (;;) {
        // End of file, an empty line and a real error all end the loop alike: there is nothing
        // more to take now.
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n > 0) {
            received_.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return;
    }
}

std::size_t PosixBootPort::waiting() {
    drain();
    return received_.size();
}

std::string PosixBootPort::read(std::size_t max) {
    drain();
    // `max` may exceed what is there; the worker passes the largest size_t to empty the buffer.
    const std::size_t n = max < received_.size() ? max : received_.size();
    std::string out = received_.substr(0, n);
    received_.erase(0, n);
    return out;
}

bool PosixBootPort::endsLine(std::size_t count) {
    drain();
    return received_.size() > count && (received_.back() == '\r' || received_.back() == '\n');
}

bool PosixBootPort::write(std::string_view chars) {
    if (fd_ < 0) return false;
    std::size_t done = 0;
    while (done < chars.size()) {
        const ssize_t n = ::write(fd_, chars.data() + done, chars.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            // The output queue is full: waits up to a second for room. On a time-out the function
            // returns false although part of the characters may already be sent.
            pollfd p{fd_, POLLOUT, 0};
            if (::poll(&p, 1, 1000) > 0) continue;
        }
        return false;
    }
    return true;
}

void PosixBootPort::purge() {
    if (fd_ < 0) return;
    ::tcflush(fd_, TCOFLUSH);
    ::tcflush(fd_, TCIFLUSH);
    // Characters may arrive between the flush and this point; they are taken and dropped too.
    drain();
    received_.clear();
}

bool PosixBootPort::waitForMore(int timeoutMs) {
    if (fd_ < 0) return false;
    // Takes what has already arrived into the buffer, so poll reports only later characters.
    // Callers therefore check the buffer themselves, before or after the wait.
    drain();
    pollfd p{fd_, POLLIN, 0};
    int r;
    do {
        r = ::poll(&p, 1, timeoutMs < 0 ? 0 : timeoutMs);
    } while (r < 0 && errno == EINTR);
    if (r > 0 && (p.revents & (POLLHUP | POLLERR)) && !(p.revents & POLLIN)) {
        // The far end is gone: nothing more will come; do not spin on it.
        ::usleep(static_cast<useconds_t>(timeoutMs > 0 ? timeoutMs : 0) * 1000);
        return false;
    }
    return r > 0;
}

}  // namespace sf
