#pragma once
// The link to the master hardware on the main window: owns the serial port and the UDP
// endpoint, hands them to the bus, and runs the "Connect..." and "Disconnect" entries.
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <memory>
#include <string>

#include "link/StreamLinks.h"

namespace ms {

class TFormMain;
class TFormTCP;
class QtSerialLink;
class QtUdpEndpoint;
struct UdpEndpointConfig;

class LinkFeature : public QObject {
    Q_OBJECT
public:
    // The endpoint's address and ports come from the environment (UdpEndpointConfig).
    explicit LinkFeature(TFormMain& window);
    LinkFeature(TFormMain& window, const UdpEndpointConfig& udp);
    ~LinkFeature() override;

    QtSerialLink& serial() { return *serial_; }
    QtUdpEndpoint& udp() { return *udp_; }
    // The level converter and the TCP gateways.
    StreamLinks& streams() { return streams_; }
    // The one connection dialog; it keeps the "Cut after" state between openings.
    TFormTCP& dialog();

    void Connect1Click();
    void Disconnect1Click();
    // Opens again the link last connected, as the connection dialog set it, without a
    // dialog or a message box: an empty text, or why it could not be opened.
    std::string reopen();

signals:
    // "Disconnect" was chosen: whatever keeps using the link ends before it is closed.
    void disconnecting();

private:
    void setListEntriesEnabled(bool enabled);
    // The window's state after the link is gone: flags, entries, status bar.
    void enterDisconnected();
    void serialLost(const QString& device, const QString& reason);
    // The one red line of a link that went away, then the disconnected state.
    void linkLost(const std::string& where, const std::string& reason);

    TFormMain& window_;
    QtSerialLink* serial_ = nullptr;  // child of this feature
    std::unique_ptr<QtUdpEndpoint> udp_;
    StreamLinks streams_;
    // Between operations nothing reads a gateway or a converter: this notices one that went.
    QTimer aliveTimer_;
    QPointer<TFormTCP> dialog_;
};

}  // namespace ms
