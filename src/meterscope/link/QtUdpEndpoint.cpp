#include "link/QtUdpEndpoint.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <QtGlobal>

namespace ms {

// Owns the socket on the listener thread; every call to it runs on that thread.
class UdpSocketWorker : public QObject {
public:
    UdpSocketWorker(DatagramSlot& slot, const std::atomic<bool>& sniffer)
        : slot_(slot), sniffer_(sniffer) {}

    bool bind(const QHostAddress& address, quint16 port, QString* error) {
        if (!socket_) {
            socket_ = new QUdpSocket(this);
            connect(socket_, &QUdpSocket::readyRead, this, &UdpSocketWorker::receive);
        }
        if (socket_->state() == QAbstractSocket::BoundState) return true;
        // Not shared: a second program on the port would take the device's answers.
        if (socket_->bind(address, port, QAbstractSocket::DontShareAddress)) return true;
        *error = socket_->errorString();
        return false;
    }

    void unbind() {
        if (socket_) socket_->close();
    }

    bool send(const QHostAddress& host, quint16 port, const QByteArray& data) {
        if (!socket_ || socket_->state() != QAbstractSocket::BoundState) return false;
        return socket_->writeDatagram(data, host, port) == data.size();
    }

private:
    void receive() {
        while (socket_->hasPendingDatagrams()) {
            const QNetworkDatagram datagram = socket_->receiveDatagram();
            if (!datagram.isValid()) continue;
            const QByteArray data = datagram.data();
            slot_.deliver(Ipv4Text(datagram.senderAddress()).toStdString(),
                          reinterpret_cast<const std::uint8_t*>(data.constData()),
                          static_cast<std::size_t>(data.size()),
                          sniffer_.load(std::memory_order_acquire));
        }
    }

    DatagramSlot& slot_;
    const std::atomic<bool>& sniffer_;
    QUdpSocket* socket_ = nullptr;
};

QString Ipv4Text(const QHostAddress& address) {
    bool ok = false;
    const quint32 v4 = address.toIPv4Address(&ok);
    return ok ? QHostAddress(v4).toString() : QString();
}

UdpEndpointConfig UdpEndpointConfig::fromEnvironment() {
    UdpEndpointConfig config;
    const QHostAddress bind(qEnvironmentVariable("METERSCOPE_UDP_BIND"));
    if (!bind.isNull() && bind.protocol() == QAbstractSocket::IPv4Protocol)
        config.bindAddress = bind;
    bool ok = false;
    const uint port = qEnvironmentVariable("METERSCOPE_UDP_PORT").toUInt(&ok);
    if (ok && port > 0 && port < 65536) {
        config.localPort = static_cast<quint16>(port);
        config.remotePort = static_cast<quint16>(port);
    }
    return config;
}

QtUdpEndpoint::QtUdpEndpoint(const std::atomic<bool>& snifferFlag, UdpEndpointConfig config)
    : config_(config), worker_(new UdpSocketWorker(slot_, snifferFlag)) {
    thread_.setObjectName("UdpListener");
    worker_->moveToThread(&thread_);
    QObject::connect(&thread_, &QThread::finished, worker_, &QObject::deleteLater);
    thread_.start();
}

QtUdpEndpoint::~QtUdpEndpoint() {
    thread_.quit();
    thread_.wait();
}

bool QtUdpEndpoint::activate(QString* error) {
    QString text;
    bool bound = false;
    QMetaObject::invokeMethod(
        worker_, [&] { bound = worker_->bind(config_.bindAddress, config_.localPort, &text); },
        Qt::BlockingQueuedConnection);
    if (bound) active_.store(true, std::memory_order_release);
    if (!bound && error) *error = text;
    return bound;
}

bool QtUdpEndpoint::activate(std::string& error) {
    QString text;
    const bool bound = activate(&text);
    error = text.toStdString();
    return bound;
}

void QtUdpEndpoint::deactivate() {
    active_.store(false, std::memory_order_release);
    QMetaObject::invokeMethod(worker_, [this] { worker_->unbind(); }, Qt::BlockingQueuedConnection);
}

std::function<std::unique_ptr<DatagramEndpoint>(const std::atomic<bool>&)> QtUdpEndpointMaker(
    UdpEndpointConfig config) {
    return [config](const std::atomic<bool>& snifferFlag) -> std::unique_ptr<DatagramEndpoint> {
        return std::make_unique<QtUdpEndpoint>(snifferFlag, config);
    };
}

bool QtUdpEndpoint::sendTo(const std::string& host, std::uint16_t port, const std::uint8_t* data,
                           std::size_t length) {
    const QHostAddress address(QString::fromStdString(host));
    const QString sender = Ipv4Text(address);
    if (sender.isEmpty() || !isActive()) return false;
    slot_.setExpectedSender(sender.toStdString());
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(length));
    const quint16 destination = config_.remotePort != 0 ? config_.remotePort : port;
    bool sent = false;
    QMetaObject::invokeMethod(
        worker_, [&] { sent = worker_->send(address, destination, bytes); },
        Qt::BlockingQueuedConnection);
    return sent;
}

bool QtUdpEndpoint::sendRequest(const std::string& host, std::uint16_t port, const std::uint8_t* data,
                                std::size_t length, bool hardwareAnswerOnly) {
    const QHostAddress address(QString::fromStdString(host));
    const QString sender = Ipv4Text(address);
    if (sender.isEmpty() || !isActive()) return DatagramPort::sendRequest(host, port, data, length, hardwareAnswerOnly);
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(length));
    const quint16 destination = config_.remotePort != 0 ? config_.remotePort : port;
    bool sent = false;
    // All on the listener thread, in this order: what came before the request (a late
    // answer to the one before) is taken in as such, then the slot awaits the answer,
    // then the request goes out.
    QMetaObject::invokeMethod(
        worker_,
        [&] {
            slot_.setExpectedSender(sender.toStdString());
            // Through the socket's own notification: a datagram read past it would leave
            // the socket waiting for a read that never comes, and no later one noticed.
            QCoreApplication::processEvents();
            slot_.armForReply(hardwareAnswerOnly);
            sent = worker_->send(address, destination, bytes);
        },
        Qt::BlockingQueuedConnection);
    return sent;
}

}  // namespace ms
