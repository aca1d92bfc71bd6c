#include "Session.h"

#include "link/QtUdpEndpoint.h"

namespace ms::cli {

Session::Session(bool progress) : host(progress) {
    host.attach(bus);
    connection_.setLostHandler([this](const std::string& where, const std::string& reason) {
        lost_ = FailureText({LinkError::Lost, where, reason});
        host.setLinkLost();
        // The waits end at their next check, as the window's disconnected state makes them.
        state.operationFlag = false;
        state.snifferFlag = false;
        state.connected = false;
    });
}

Session::~Session() { close(); }

void Session::close() { connection_.close(); }

std::string Session::open(const LinkAddress& link, bool mustTakeCurrent) {
    state.linkChoice = link.kind;
    StoreAddress(link, state.link);
    LinkFailure failure;
    if (!connection_.open(link, failure)) return FailureText(failure);
    state.connected = true;
    bus.InitHardware(state.current.baud, state.current.parity);
    if (!lost_.empty()) return lost_;
    if (!state.hardwareSetting && mustTakeCurrent)
        return "the link did not take " + BaudCodeText(state.current.baud) + " " + ParityCodeText(state.current.parity);
    return {};
}

std::string Session::reopen() {
    LinkFailure failure;
    if (!connection_.reopen(failure)) return FailureText(failure);
    lost_.clear();
    host.setLinkLost(false);
    state.connected = true;
    return {};
}

}  // namespace ms::cli
