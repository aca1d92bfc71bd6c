#pragma once
// A pseudo-terminal whose far end (the master side) a test plays; the link under test
// opens name().
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <string>

namespace mstest {

class PseudoTerminal {
  public:
    PseudoTerminal() {
        fd_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        ::grantpt(fd_);
        ::unlockpt(fd_);
        name_ = ::ptsname(fd_);
    }
    ~PseudoTerminal() { close(); }
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;
    // The far end goes away: the link's side hangs up.
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    const std::string& name() const { return name_; }
    int fd() const { return fd_; }

  private:
    int fd_ = -1;
    std::string name_;
};

// The output speed the device is set to.
inline speed_t SpeedSeenBy(const std::string& device) {
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    termios t{};
    ::tcgetattr(fd, &t);
    ::close(fd);
    return ::cfgetospeed(&t);
}

}  // namespace mstest
