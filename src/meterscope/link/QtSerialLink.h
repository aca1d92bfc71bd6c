#pragma once
// The serial link to the master hardware: a QSerialPort at 115200 baud 8N1, whatever
// the M-Bus baud rate. The core polls it from its waiting loops on the window thread.
#include <QObject>
#include <QSerialPort>
#include <QString>

#include "bus/Link.h"

namespace ms {

class QtSerialLink : public QObject, public SerialPort {
    Q_OBJECT
public:
    explicit QtSerialLink(QObject* parent = nullptr);
    ~QtSerialLink() override;

    // Opens the device (full path or a name QSerialPort knows) at 115200 8N1.
    // NoError on success; settings the device does not support (parity, DTR on a
    // pseudo-terminal) are not errors.
    QSerialPort::SerialPortError open(const QString& device);
    void close();
    QString deviceName() const { return port_.portName(); }

    bool isOpen() const override { return port_.isOpen(); }
    int bytesWaiting() override;
    int read(std::uint8_t* dst, int max) override;
    WriteResult write(const std::uint8_t* src, int count) override;
    void discardInput() override;
    void discardOutput() override;
    bool canWaitForInput() const override { return port_.isOpen(); }
    bool waitForInput(int ms) override;
    // Known from the open device: a pseudo-terminal or a serial device.
    SerialDeviceKind deviceKind() const override { return deviceKind_; }

signals:
    // The device went away (USB adapter pulled, simulator ended) and the port was closed.
    void lost(const QString& device, const QString& reason);

private:
    void onError(QSerialPort::SerialPortError error);
    // Moves whatever the driver holds into the port's buffer and pushes pending output,
    // without waiting and without running the event loop.
    void pump();

    QSerialPort port_;
    bool closing_ = false;
    SerialDeviceKind deviceKind_ = SerialDeviceKind::Device;
};

}  // namespace ms
