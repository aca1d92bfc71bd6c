#include "link/LinkFeature.h"

#include <QAction>

#include "app/FormMain.h"
#include "app/MenuEntries.h"
#include "dialogs/FormTCP.h"
#include "link/QtUdpEndpoint.h"

namespace ms {
namespace {

// A caption without a matching action is passed over silently, so a renamed menu entry is simply
// no longer switched here.
void setEnabled(TFormMain& window, const QString& caption, bool enabled) {
    if (QAction* action = window.action(caption)) action->setEnabled(enabled);
}

}  // namespace

LinkFeature::LinkFeature(TFormMain& window) : LinkFeature(window, UdpEndpointConfig::fromEnvironment()) {}

LinkFeature::LinkFeature(TFormMain& window, const UdpEndpointConfig& udp)
    : QObject(&window), window_(window), connection_(window.bus(), QtUdpEndpointMaker(udp)) {
    setObjectName("LinkFeature");
    if (QAction* action = window.action("Connect..."))
        connect(action, &QAction::triggered, this, &LinkFeature::Connect1Click);
    if (QAction* action = window.action("Disconnect"))
        connect(action, &QAction::triggered, this, &LinkFeature::Disconnect1Click);
    // The link closes with the window; the objects go with this feature, after the
    // event loop has returned and no operation can still use them.
    connect(&window, &TFormMain::formClosed, this, [this] { connection_.close(); });
    // A link found gone inside a wait: the line and the disconnected state come once the
    // wait has let window messages run, not from inside the read.
    connection_.setLostHandler([this](const std::string& where, const std::string& reason) {
        QMetaObject::invokeMethod(
            this, [this, where, reason] { linkLost(where, reason); }, Qt::QueuedConnection);
    });
    aliveTimer_.setInterval(1000);
    connect(&aliveTimer_, &QTimer::timeout, this, [this] {
        if (!window_.bus().operationRunning() && window_.state().connected) connection_.checkAlive();
    });
    aliveTimer_.start();
}

LinkFeature::~LinkFeature() {
    connection_.close();
    delete dialog_;
}

TFormTCP& LinkFeature::dialog() {
    if (!dialog_) {
        dialog_ = new TFormTCP(window_.bus(), connection_, &window_);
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
    emit disconnecting();
    AppState& state = window_.state();
    state.operationFlag = false;
    state.snifferFlag = false;
    window_.bus().pause(100);
    connection_.close();
    enterDisconnected();
}

std::string LinkFeature::reopen() {
    AppState& state = window_.state();
    if (window_.closed()) return "the program is closing";
    LinkFailure failure;
    if (!connection_.reopen(failure)) return FailureText(failure);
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

void LinkFeature::linkLost(const std::string& where, const std::string& reason) {
    AppState& state = window_.state();
    if (window_.closed() || !state.connected) return;
    window_.bus().trace(LostLinkLine(where, reason), TraceColor::Red);
    enterDisconnected();
}

}  // namespace ms
