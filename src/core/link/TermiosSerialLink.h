#pragma once
// A serial port driven through termios: the PC side of a transparent M-Bus level
// converter, whose port runs at the bus's own baud rate and parity, 8 data bits, 1 stop
// bit. Non-blocking; the waiting loops poll it.
#include <functional>
#include <string>

#include "bus/Link.h"

namespace ms {

// A pseudo-terminal (Unix98 majors 136 to 143) or a real serial device.
SerialDeviceKind SerialDeviceKindOf(int fd);

class TermiosSerialLink : public SerialPort {
  public:
    TermiosSerialLink() = default;
    ~TermiosSerialLink() override;
    TermiosSerialLink(const TermiosSerialLink&) = delete;
    TermiosSerialLink& operator=(const TermiosSerialLink&) = delete;

    // Opens the device raw at baudRate 8N1; empty on success, else why it failed.
    std::string open(const std::string& device, int baudRate = 2400);
    void close();
    const std::string& deviceName() const { return device_; }
    // Called once when the device goes away under the program; the port is closed by then.
    void setLostHandler(std::function<void(const std::string& reason)> handler) {
        lost_ = std::move(handler);
    }

    // Looks whether the device is still there without taking any data; false (and the
    // lost handler called) when it hung up.
    bool checkAlive();

    bool isOpen() const override { return fd_ >= 0; }
    int bytesWaiting() override;
    int read(std::uint8_t* dst, int max) override;
    WriteResult write(const std::uint8_t* src, int count) override;
    void discardInput() override;
    void discardOutput() override;
    bool canWaitForInput() const override { return fd_ >= 0; }
    bool waitForInput(int ms) override;
    SerialDeviceKind deviceKind() const override { return kind_; }
    // Sets the port itself; Done as soon as the driver took it. A pseudo-terminal keeps
    // no parity, which is no error there; a real port that refuses one is.
    LineChange setLine(int baudRate, std::uint8_t parityCode) override;

  private:
    bool pump();
    void lose(const std::string& reason);

    int fd_ = -1;
    std::string device_;
    SerialDeviceKind kind_ = SerialDeviceKind::Device;
    Bytes rx_;
    std::function<void(const std::string&)> lost_;
};

}  // namespace ms
