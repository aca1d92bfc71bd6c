#include "link/QtSerialLink.h"

#include <QMetaObject>

#include "link/TermiosSerialLink.h"

namespace ms {
namespace {

constexpr qint32 kLinkBaud = 115200;

// Errors that leave the link usable: a pseudo-terminal refuses parity and modem lines,
// and a poll without data reports a time-out.
bool harmless(QSerialPort::SerialPortError error) {
    return error == QSerialPort::NoError || error == QSerialPort::UnsupportedOperationError ||
           error == QSerialPort::TimeoutError;
}

}  // namespace

QtSerialLink::QtSerialLink(QObject* parent) : QObject(parent) {
    connect(&port_, &QSerialPort::errorOccurred, this, &QtSerialLink::onError);
}

QtSerialLink::~QtSerialLink() {
    disconnect(&port_, nullptr, this, nullptr);
    port_.close();
}

QSerialPort::SerialPortError QtSerialLink::open(const QString& device) {
    close();
    port_.setPortName(device);
    port_.setBaudRate(kLinkBaud);
    port_.setDataBits(QSerialPort::Data8);
    port_.setParity(QSerialPort::NoParity);
    port_.setStopBits(QSerialPort::OneStop);
    port_.setFlowControl(QSerialPort::NoFlowControl);
    port_.setReadBufferSize(0);
    if (!port_.open(QIODevice::ReadWrite)) {
        // The code tells; the text may read "Unknown error" even for a real failure.
        const auto error = port_.error();
        port_.clearError();
        return error == QSerialPort::NoError ? QSerialPort::OpenError : error;
    }
    port_.setDataTerminalReady(true);
    const auto error = port_.error();
    port_.clearError();
    if (!harmless(error)) {
        port_.close();
        return error;
    }
    port_.clear(QSerialPort::AllDirections);
    deviceKind_ = SerialDeviceKindOf(static_cast<int>(port_.handle()));
    return QSerialPort::NoError;
}

void QtSerialLink::close() {
    if (port_.isOpen()) port_.close();
    port_.clearError();
    closing_ = false;
    deviceKind_ = SerialDeviceKind::Device;
}

void QtSerialLink::pump() {
    if (!port_.isOpen()) return;
    if (port_.bytesToWrite() > 0) port_.flush();
    port_.waitForReadyRead(0);
    if (port_.error() == QSerialPort::TimeoutError) port_.clearError();
}

int QtSerialLink::bytesWaiting() {
    if (!port_.isOpen()) return -1;
    pump();
    if (!port_.isOpen()) return -1;
    return static_cast<int>(port_.bytesAvailable());
}

int QtSerialLink::read(std::uint8_t* dst, int max) {
    if (!port_.isOpen() || dst == nullptr || max <= 0) return 0;
    pump();
    const auto got = port_.read(reinterpret_cast<char*>(dst), max);
    return got < 0 ? 0 : static_cast<int>(got);
}

WriteResult QtSerialLink::write(const std::uint8_t* src, int count) {
    if (!port_.isOpen()) return WriteResult::Rejected;
    if (count <= 0) return WriteResult::Ok;
    if (port_.write(reinterpret_cast<const char*>(src), count) < 0) return WriteResult::Rejected;
    // Push it out now: the waits that follow may not run the event loop before the answer.
    port_.flush();
    return WriteResult::Ok;
}

void QtSerialLink::discardInput() {
    if (!port_.isOpen()) return;
    port_.clear(QSerialPort::Input);
}

void QtSerialLink::discardOutput() {
    if (!port_.isOpen()) return;
    port_.clear(QSerialPort::Output);
}

bool QtSerialLink::waitForInput(int ms) {
    if (!port_.isOpen()) return false;
    const bool got = port_.waitForReadyRead(ms);
    if (port_.error() == QSerialPort::TimeoutError) port_.clearError();
    return got;
}

void QtSerialLink::onError(QSerialPort::SerialPortError error) {
    if (harmless(error) || error == QSerialPort::WriteError) return;
    // A device that went away reports read errors many times a second: close once,
    // later, outside the port's own signal.
    if (error != QSerialPort::ResourceError && error != QSerialPort::ReadError) return;
    if (closing_ || !port_.isOpen()) return;
    closing_ = true;
    const QString reason = port_.errorString();
    QMetaObject::invokeMethod(
        this,
        [this, reason] {
            if (!closing_) return;  // closed or reopened meanwhile
            close();
            emit lost(port_.portName(), reason);
        },
        Qt::QueuedConnection);
}

}  // namespace ms
