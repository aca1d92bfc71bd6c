/*
 * Owns one descriptor and the buffer of characters taken from it; drain moves them from the first
 * to the second. The destructor closes the descriptor, so a copy would close it twice, and copying
 * is disabled.
 */
#pragma once
// BootPort on a POSIX terminal device (serial port or pseudo-terminal).
#include "BootPort.h"

namespace sf {

class PosixBootPort : public BootPort {
  public:
    PosixBootPort() = default;
    ~PosixBootPort() override;
    PosixBootPort(const PosixBootPort&) = delete;
    PosixBootPort& operator=(const PosixBootPort&) = delete;

    bool open(const std::string& name) override;
    bool isOpen() const override { return fd_ >= 0; }
    std::size_t waiting() override;
    std::string read(std::size_t max) override;
    bool endsLine(std::size_t count) override;
    bool write(std::string_view chars) override;
    void purge() override;
    bool waitForMore(int timeoutMs) override;

  private:
    void drain();
    // -1 while no device is open.
    int fd_ = -1;
    std::string received_;
};

}  // namespace sf
