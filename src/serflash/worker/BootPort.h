#pragma once
// The serial port as the bootloader worker uses it: 115200 baud 8N1, DTR on, reads that
// never block, and a wait for more characters that sleeps on the port.
#include <cstddef>
#include <string>
#include <string_view>

namespace sf {

class BootPort {
  public:
    virtual ~BootPort() = default;
    // Opens the named device with the fixed settings and switches DTR on.
    virtual bool open(const std::string& name) = 0;
    virtual bool isOpen() const = 0;
    // Characters received and not yet read.
    virtual std::size_t waiting() = 0;
    // Takes up to `max` of the waiting characters.
    virtual std::string read(std::size_t max) = 0;
    // True when more than `count` characters are waiting and the last is CR or LF.
    virtual bool endsLine(std::size_t count) = 0;
    virtual bool write(std::string_view chars) = 0;
    // Drops what is still to be sent, then what was received.
    virtual void purge() = 0;
    // Sleeps until new characters arrive or `timeoutMs` passed; false on time-out.
    virtual bool waitForMore(int timeoutMs) = 0;
};

// The port device for a name: a path is used as it is; "COM<n>" names the n-th serial
// device of the system (/dev/ttyS<n-1>).
std::string DevicePathOf(const std::string& name);

}  // namespace sf
