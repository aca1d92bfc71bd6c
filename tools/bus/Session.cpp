#include "Session.h"

#include <QString>

#include "link/QtUdpEndpoint.h"
#include "link/TcpLink.h"

namespace ms::cli {
namespace {

constexpr int kMasterLinkBaud = 115200;

}  // namespace

Session::Session(bool progress) : host(progress) {
    host.attach(bus);
    auto lost = [this](const std::string& where, const std::string& reason) {
        lost_ = "connection lost, " + where + " is gone (" + reason + ")";
        host.setLinkLost();
        // The waits end at their next check, as the window's disconnected state makes them.
        state.operationFlag = false;
        state.snifferFlag = false;
    };
    streams_.setLostHandler(lost);
    master_.setLostHandler([this, lost](const std::string& reason) {
        lost("the serial device " + master_.deviceName(), reason);
    });
    streams_.setEchoNotice([this] {
        bus.trace("The level converter echoes what is sent; the echo is dropped", TraceColor::Navy);
    });
}

Session::~Session() { close(); }

void Session::close() {
    streams_.close();
    master_.close();
    udp_.reset();
}

std::string Session::open(const LinkSpec& link, bool mustTakeCurrent) {
    state.linkKind = link.kind;
    std::string error;
    switch (link.kind) {
        case LinkKind::Com:
            state.link.comPortName = link.device;
            state.link.comPort = ParseLenientInt(link.device);
            error = master_.open(link.device, kMasterLinkBaud);
            if (!error.empty()) return "cannot open the serial device " + link.device + " (" + error + ")";
            bus.setSerialPort(&master_);
            break;
        case LinkKind::Transparent:
            state.link.comPortName = link.device;
            state.link.comPort = ParseLenientInt(link.device);
            error = streams_.openConverter(link.device, BaudRateOf(state.current.baud));
            if (!error.empty()) return "cannot open the serial device " + link.device + " (" + error + ")";
            bus.setSerialPort(&streams_.port());
            break;
        case LinkKind::Tcp:
        case LinkKind::Rfc2217:
            state.link.gatewayHost = link.host;
            state.link.gatewayPort = link.port;
            error = streams_.openGateway(link.host, link.port,
                                         link.kind == LinkKind::Tcp ? TcpLink::Mode::Raw : TcpLink::Mode::Rfc2217);
            if (!error.empty())
                return "cannot connect to the gateway " + HostPortText(link.host, link.port) + " (" + error + ")";
            bus.setSerialPort(&streams_.port());
            break;
        case LinkKind::Udp: {
            state.link.ipAddress = link.host;
            const QStringList octets = QString::fromStdString(link.host).split('.');
            for (int i = 0; i < 4 && i < octets.size(); ++i) state.link.ip[i] = octets[i].toInt();
            udp_ = std::make_unique<QtUdpEndpoint>(state.snifferFlag, UdpEndpointConfig::fromEnvironment());
            QString why;
            if (!udp_->activate(&why))
                return "UDP port " + std::to_string(udp_->config().localPort) + " cannot be opened: " +
                       why.toStdString();
            udp_->slot().setExpectedSender(link.host);
            bus.setDatagramPort(udp_.get());
            break;
        }
    }
    state.connected = true;
    bus.InitHardware(state.current.baud, state.current.parity);
    if (!lost_.empty()) return lost_;
    if (!state.hardwareSetting && mustTakeCurrent)
        return "the link did not take " + BaudCodeText(state.current.baud) + " " + ParityCodeText(state.current.parity);
    return {};
}

}  // namespace ms::cli
