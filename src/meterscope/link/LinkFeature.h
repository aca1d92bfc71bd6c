#pragma once
// The link to the master hardware on the main window: holds the open link (Connection),
// and runs the "Connect..." and "Disconnect" entries.
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <memory>
#include <string>

#include "link/Connection.h"

namespace ms {

class TFormMain;
class TFormTCP;
struct UdpEndpointConfig;

class LinkFeature : public QObject {
    Q_OBJECT
public:
    // The endpoint's address and ports come from the environment (UdpEndpointConfig).
    explicit LinkFeature(TFormMain& window);
    LinkFeature(TFormMain& window, const UdpEndpointConfig& udp);
    ~LinkFeature() override;

    Connection& connection() { return connection_; }
    // The one connection dialog; it keeps the "Cut after" state between openings.
    TFormTCP& dialog();

    void Connect1Click();
    void Disconnect1Click();
    // Opens again the link last connected, without a dialog or a message box: an empty
    // text, or why it could not be opened.
    std::string reopen();

signals:
    // "Disconnect" was chosen: whatever keeps using the link ends before it is closed.
    void disconnecting();

private:
    void setListEntriesEnabled(bool enabled);
    // The window's state after the link is gone: flags, entries, status bar.
    void enterDisconnected();
    // The one red line of a link that went away, then the disconnected state.
    void linkLost(const std::string& where, const std::string& reason);

    TFormMain& window_;
    Connection connection_;
    // Between operations nothing reads the link: this notices one that went.
    QTimer aliveTimer_;
    QPointer<TFormTCP> dialog_;
};

}  // namespace ms
