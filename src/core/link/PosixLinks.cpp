// The links of the kinds that need the platform's serial ports and sockets, here through
// termios and POSIX sockets. Another platform gives these three factories its own classes.
#include <memory>

#include "link/EchoFilter.h"
#include "link/KindLinks.h"
#include "link/OpenLinks.h"
#include "link/TcpLink.h"
#include "link/TermiosSerialLink.h"

namespace ms::links {
namespace {

// The QD4091's serial side runs at this rate whatever the bus's.
constexpr int kMasterLinkBaud = 115200;

class OpenedMasterSerial : public MasterSerialLink {
  public:
    explicit OpenedMasterSerial(const std::string& device) : MasterSerialLink(&port_, device) {
        port_.setLostHandler([this](const std::string& reason) { reportLost(reason); });
    }
    std::string open(const std::string& device) { return port_.open(device, kMasterLinkBaud); }
    void close() override { port_.close(); }
    void checkAlive() override { port_.checkAlive(); }

  private:
    TermiosSerialLink port_;
};

// A link that carries bus bytes as they are, over its own port (a termios serial port
// or a TCP connection), read through an echo filter.
template <typename Port>
class EchoedLineLink : public LineLink {
  public:
    EchoedLineLink(LinkKind kind, std::string where) : LineLink(kind, &echo_, std::move(where)) {
        port_.setLostHandler([this](const std::string& reason) { reportLost(reason); });
    }
    void close() override {
        port_.close();
        echo_.setInner(nullptr);
    }
    void checkAlive() override { port_.checkAlive(); }
    void setEchoNotice(std::function<void()> notice) override { echo_.setEchoNotice(std::move(notice)); }

  protected:
    // After the port opened (an empty error): the bytes go through the echo filter.
    std::string opened(std::string error) {
        if (error.empty()) echo_.setInner(&port_);
        return error;
    }

    Port port_;

  private:
    EchoFilter echo_;
};

class OpenedConverter : public EchoedLineLink<TermiosSerialLink> {
  public:
    explicit OpenedConverter(const std::string& device)
        : EchoedLineLink(LinkKind::Transparent, "the serial device " + device) {}
    std::string open(const std::string& device, int baudRate) { return opened(port_.open(device, baudRate)); }
};

class OpenedGateway : public EchoedLineLink<TcpLink> {
  public:
    OpenedGateway(LinkKind kind, const std::string& host, std::uint16_t port)
        : EchoedLineLink(kind, "the gateway " + HostPortText(host, port)) {}
    std::string open(const LinkAddress& a, const LinkOpenContext& context) {
        port_.setWaitHook(context.waitHook);
        if (context.nameLookup) port_.setNameLookup(context.nameLookup);
        port_.setNameLookupTimeoutMs(context.nameLookupTimeoutMs);
        const TcpLink::Mode mode = kind_ == LinkKind::Tcp ? TcpLink::Mode::Raw : TcpLink::Mode::Rfc2217;
        std::string error = port_.open(a.host, a.port, mode, context.gatewayTimeoutMs);
        port_.setWaitHook({});
        return opened(std::move(error));
    }
};

}  // namespace

std::unique_ptr<BusLink> OpenMasterSerial(const LinkAddress& a, const LinkOpenContext&, LinkFailure& failure) {
    auto link = std::make_unique<OpenedMasterSerial>(a.device);
    if (std::string error = link->open(a.device); !error.empty()) {
        failure = {LinkError::DeviceNotOpened, link->where(), std::move(error)};
        return nullptr;
    }
    return link;
}

std::unique_ptr<BusLink> OpenConverter(const LinkAddress& a, const LinkOpenContext& context, LinkFailure& failure) {
    auto link = std::make_unique<OpenedConverter>(a.device);
    // Opened at the combination in force; setting the bus then sets the one asked for.
    if (std::string error = link->open(a.device, context.busBaudRate); !error.empty()) {
        failure = {LinkError::DeviceNotOpened, link->where(), std::move(error)};
        return nullptr;
    }
    return link;
}

std::unique_ptr<BusLink> OpenGateway(const LinkAddress& a, const LinkOpenContext& context, LinkFailure& failure) {
    auto link = std::make_unique<OpenedGateway>(a.kind, a.host, a.port);
    if (std::string error = link->open(a, context); !error.empty()) {
        failure = {LinkError::GatewayNotReached, link->where(), std::move(error)};
        return nullptr;
    }
    return link;
}

}  // namespace ms::links
