#pragma once
// A serial port driven through termios: the PC side of a transparent M-Bus level
// converter, whose port runs at the bus's own baud rate and parity, 8 data bits, 1 stop
// bit. Non-blocking; the waiting loops poll it.
#include <functional>
#include <string>

#include "link/PolledStream.h"

namespace ms {

// A pseudo-terminal (Unix98 majors 136 to 143) or a real serial device.
SerialDeviceKind SerialDeviceKindOf(int fd);

class TermiosSerialLink : public PolledStream {
  public:

    // Opens the device raw at baudRate 8N1; empty on success, else why it failed.
    std::string open(const std::string& device, int baudRate = 2400);
    void close();
    const std::string& deviceName() const { return device_; }

    // Looks whether the device is still there without taking any data; false (and the
    // lost handler called) when it hung up.
    bool checkAlive();

    WriteResult write(const std::uint8_t* src, int count) override;
    void discardInput() override;
    void discardOutput() override;
    SerialDeviceKind deviceKind() const override { return kind_; }
    // Sets the port itself; Done as soon as the driver took it. A pseudo-terminal keeps
    // no parity, which is no error there; a real port that refuses one is.
    LineChange setLine(int baudRate, std::uint8_t parityCode) override;

  private:
    bool pump() override;

    std::string device_;
    SerialDeviceKind kind_ = SerialDeviceKind::Device;
};

}  // namespace ms
