/*
 * Keeps one link at a time in front of the bus, a serial port, a stream (level converter or TCP
 * gateway) or a UDP endpoint, and keeps the window's menu entries and status bar in step with it.
 * A connection comes either from the dialog run by Connect1Click() or from reopen(), which repeats
 * the stored settings. Both a chosen disconnect and a lost link end in enterDisconnected(). The
 * common state is AppState, above all its connected flag, which decides whether the alive check
 * runs and whether a loss is still reported.
 */
#include "link/LinkFeature.h"

#include <QAction>

#include "app/FormMain.h"
#include "app/MenuEntries.h"
#include "dialogs/FormTCP.h"
#include "link/QtSerialLink.h"
#include "link/QtUdpEndpoint.h"
#include "bus/Codes.h"

namespace ms {
namespace {

// A caption without a matching action is passed over silently, so a renamed menu entry is simply
// no longer switched here.
void setEnabled(TFormMain& window, const QString& caption, bool enabled) {
    if (QAction* action = window.action(caption)) action->setEnabled(enabled);
}

}  // namespace

LinkFeature::LinkFeature(TFormMain& window) : LinkFeature(window, UdpEndpointConfig::fromEnvironment()) {}

// The UDP endpoint keeps a reference to the window state's snifferFlag and reads it on its own
// thread, so that state has to outlive udp_.
LinkFeature::LinkFeature(TFormMain& window, const UdpEndpointConfig& udp)
    : QObject(&window),
      window_(window),
      serial_(new QtSerialLink(this)),
      udp_(std::make_unique<QtUdpEndpoint>(window.state().snifferFlag, udp)) {
    setObjectName("LinkFeature");
    window.bus().setSerialPort(serial_);  // the dialog hands the bus the link it opens
    window.bus().setDatagramPort(udp_.get());
    if (QAction* action = window.action("Connect..."))
        connect(action, &QAction::triggered, this, &LinkFeature::Connect1Click);
    if (QAction* action = window.action("Disconnect"))
        connect(action, &QAction::triggered, this, &LinkFeature::Disconnect1Click);
    // The port closes with the window; the objects go with this feature, after the
    // event loop has returned and no operation can still use them.
    connect(&window, &TFormMain::formClosed, this, [this] {
        serial_->close();
        streams_.close();
    });
    connect(serial_, &QtSerialLink::lost, this, &LinkFeature::serialLost);
    // A link found gone inside a wait: the line and the disconnected state come once the
    // wait has let window messages run, not from inside the read.
    streams_.setLostHandler([this](const std::string& where, const std::string& reason) {
        // Both texts are captured by value because the handler's references may be gone by the
        // time the queued call runs. With this as the context object, Qt drops the call if the
        // feature is destroyed first.
        QMetaObject::invokeMethod(
            this, [this, where, reason] { linkLost(where, reason); }, Qt::QueuedConnection);
    });
    streams_.setEchoNotice([this] {
        window_.bus().trace("The level converter echoes what is sent; the echo is dropped", TraceColor::Navy);
    });
    aliveTimer_.setInterval(1000);
    connect(&aliveTimer_, &QTimer::timeout, this, [this] {
        // A running operation reads the stream itself, so the once-a-second check keeps out of its
        // way.
        if (!window_.bus().operationRunning() && window_.state().connected) streams_.checkAlive();
    });
    aliveTimer_.start();
}

// The bus holds plain pointers to the links, so they are cleared before the members are destroyed.
// The dialog refers to the same links but is a child of the window, hence the explicit delete. Had
// the window deleted it already, the QPointer would be null and the delete would do nothing.
LinkFeature::~LinkFeature() {
    window_.bus().setSerialPort(nullptr);
    window_.bus().setDatagramPort(nullptr);
    delete dialog_;
}

// Built on first use; since dialog_ is a QPointer, a dialog destroyed elsewhere is built anew
// instead of being used after its end.
TFormTCP& LinkFeature::dialog() {
    if (!dialog_) {
        dialog_ = new TFormTCP(window_.bus(), *serial_, *udp_, streams_, &window_);
        dialog_->setStatusSink([this](bool connected) { window_.setConnectionStatus(connected); });
    }
    return *dialog_;
}

void LinkFeature::setListEntriesEnabled(bool enabled) {
    for (const QString& caption : kSlaveCommandEntries) setEnabled(window_, caption, enabled);
}

void LinkFeature::Connect1Click() {
    AppState& state = window_.state();
    state.operationFlag = false;
    state.snifferFlag = false;
    if (window_.closed()) return;
    // Blocks until the dialog closes; the outcome is read from state.connected, not from the
    // return value.
    dialog().exec();
    if (state.connected) {
        setEnabled(window_, "Functions", true);
        setEnabled(window_, "Send Custom String...", true);
        if (!state.ProjectSlaveList.empty() || !state.SlaveList.empty()) setListEntriesEnabled(true);
    } else {
        setEnabled(window_, "Functions", false);
        setEnabled(window_, "Send Custom String...", false);
    }
}

void LinkFeature::Disconnect1Click() {
    // Directly connected slots run inside this emit, while the flags and the link are still as
    // they were.
    emit disconnecting();
    AppState& state = window_.state();
    state.operationFlag = false;
    state.snifferFlag = false;
    window_.bus().pause(100);
    // Only the serial and stream links are closed. The UDP socket stays bound, and a later
    // activate() finds it so.
    serial_->close();
    streams_.close();
    enterDisconnected();
}

std::string LinkFeature::reopen() {
    AppState& state = window_.state();
    if (window_.closed()) return "the program is closing";
    const LinkSettings& link = state.link;
    std::string error;
    switch (state.linkKind) {
        case LinkKind::Com: {
            serial_->close();
            streams_.close();
            // A converter or gateway used earlier has left the bus pointing at the stream port, so
            // the serial port is put back.
            window_.bus().setSerialPort(serial_);
            const QString device = QString::fromStdString(link.comPortName);
            if (serial_->open(device) != QSerialPort::NoError)
                error = "the serial device " + link.comPortName + " cannot be opened";
            break;
        }
        case LinkKind::Transparent:
            serial_->close();
            window_.bus().setSerialPort(&streams_.port());
            // The converter is opened at the current bus baud rate, unlike the serial link, whose
            // own rate is fixed.
            error = streams_.openConverter(link.comPortName, BaudRateOf(state.current.baud));
            break;
        case LinkKind::Tcp:
        case LinkKind::Rfc2217:
            serial_->close();
            window_.bus().setSerialPort(&streams_.port());
            error = streams_.openGateway(link.gatewayHost, static_cast<std::uint16_t>(link.gatewayPort),
                                         state.linkKind == LinkKind::Tcp ? TcpLink::Mode::Raw : TcpLink::Mode::Rfc2217);
            break;
        case LinkKind::Udp: {
            QString why;
            if (!udp_->activate(&why)) error = "the UDP port cannot be opened: " + why.toStdString();
            udp_->slot().setExpectedSender(link.ipAddress);
            break;
        }
    }
    // The connected flag and the menu entries change only once the link has opened.
    if (!error.empty()) return error;
    state.connected = true;
    window_.setConnectionStatus(true);
    setEnabled(window_, "Functions", true);
    setEnabled(window_, "Send Custom String...", true);
    if (!state.ProjectSlaveList.empty() || !state.SlaveList.empty()) setListEntriesEnabled(true);
    return {};
}

void LinkFeature::enterDisconnected() {
    AppState& state = window_.state();
    state.operationFlag = false;
    state.snifferFlag = false;
    setEnabled(window_, "Send Custom String...", false);
    setListEntriesEnabled(false);
    setEnabled(window_, "Functions", false);
    // Clearing this also makes linkLost() ignore further reports of the same loss.
    state.connected = false;
    window_.setConnectionStatus(false);
}

void LinkFeature::serialLost(const QString& device, const QString& reason) {
    // Only the link in use matters; a port closed under another connection changes nothing.
    if (window_.state().linkKind != LinkKind::Com) return;
    linkLost("the serial device " + device.toStdString(), reason.toStdString());
}

void LinkFeature::linkLost(const std::string& where, const std::string& reason) {
    AppState& state = window_.state();
    // Loss reports arrive queued, so the user may have disconnected or closed the window
    // meanwhile; such a late report is dropped without a trace line.
    if (window_.closed() || !state.connected) return;
    window_.bus().trace("Error: Connection lost, " + where + " is gone (" + reason + ")", TraceColor::Red);
    enterDisconnected();
}

}  // namespace ms
