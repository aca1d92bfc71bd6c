#include "link/BusLink.h"

#include <algorithm>
#include <cstring>

#include "bus/Bus.h"
#include "link/EchoFilter.h"
#include "link/OpenLinks.h"
#include "link/TcpLink.h"
#include "link/TermiosSerialLink.h"

namespace ms {
namespace {

constexpr int kPollMs = 10;
// A gateway's answer to a new baud rate and parity: it may be slow, and a rate it never
// confirmed is not used.
constexpr int kLineConfirmMs = 5000;
// The QD4091's serial side runs at this rate whatever the bus's.
constexpr int kMasterLinkBaud = 115200;

std::string SettingText(Combination c) { return BaudCodeText(c.baud) + " " + ParityCodeText(c.parity); }

// The QD4091 serial side: the hardware command A5 5A 84 sets the bus.
class MasterSerialLink : public BusLink {
  public:
    MasterSerialLink(SerialPort* stream, std::string device)
        : BusLink(LinkKind::Com, stream, nullptr), device_(std::move(device)) {}

    LineOutcome setCombination(Bus&, Combination c) override {
        Bytes command{0xA5, 0x5A, 0x84, BaudComIndex(c.baud), ParityComByte(c.parity), 0};
        unsigned sum = 0;
        for (int i = 0; i < 5; ++i) sum += command[static_cast<std::size_t>(i)];
        command[5] = static_cast<std::uint8_t>(sum);
        if (stream_) stream_->write(command.data(), static_cast<int>(command.size()));
        return {true, {}, {}};
    }
    std::string where() const override { return "the serial device " + device_; }

  private:
    std::string device_;
};

// The QD4091 Ethernet side: the bus is set with text commands, each answered "Done".
class MasterUdpLink : public BusLink {
  public:
    MasterUdpLink(DatagramPort* datagrams, std::string peer)
        : BusLink(LinkKind::Udp, nullptr, datagrams), peer_(std::move(peer)) {}

    LineOutcome setCombination(Bus& bus, Combination c) override {
        AppState& state = bus.state();
        // The flag keeps the waits going; it is ours only when nobody set it before.
        const bool ownFlag = !state.operationFlag.load();
        if (ownFlag) state.operationFlag = true;
        const auto rate = static_cast<std::uint32_t>(BaudRateOf(c.baud));
        const Bytes setting{static_cast<std::uint8_t>(rate >> 24), static_cast<std::uint8_t>(rate >> 16),
                            static_cast<std::uint8_t>(rate >> 8), static_cast<std::uint8_t>(rate),
                            0x2C, ParityUdpByte(c.parity)};
        auto command = [&](const char* name, const Bytes& tail) {
            Bytes datagram(name, name + std::strlen(name));
            datagram.insert(datagram.end(), tail.begin(), tail.end());
            return bus.HardwareCommand(datagram);
        };
        bool ok = command("Korvex_S_M=", setting);
        if (ok && state.snifferFlag) ok = command("Korvex_S_S=", setting);
        if (ok) ok = command("Korvex_F_M=", Bytes{static_cast<std::uint8_t>(state.snifferFlag ? '3' : '1')});
        if (ownFlag) state.operationFlag = false;
        if (ok) return {true, {}, {}};
        return {false, {LinkError::MasterRefused, where(), {}}, {}};
    }
    std::string where() const override { return "the master " + peer_; }
    std::string peerHost() const override { return peer_; }

  private:
    std::string peer_;
};

// Links that carry bus bytes as they are: the port or the gateway is set to the
// combination, and a gateway's confirmation is waited for.
class LineLink : public BusLink {
  public:
    LineLink(LinkKind kind, SerialPort* stream, std::string where)
        : BusLink(kind, stream, nullptr), where_(std::move(where)) {}

    LineOutcome setCombination(Bus& bus, Combination c) override {
        LineChange change = stream_ ? stream_->setLine(BaudRateOf(c.baud), c.parity) : LineChange::Failed;
        const std::int64_t deadline = bus.clock().nowMs() + kLineConfirmMs;
        while (change == LineChange::Pending && bus.clock().nowMs() < deadline) {
            bus.pause(kPollMs);
            change = stream_ ? stream_->lineChangeState() : LineChange::Failed;
        }
        // A raw gateway keeps the setting made on the gateway: the exchanges run at the
        // combination the user stated for it.
        if (change == LineChange::Done || change == LineChange::Unsupported)
            return {true, {}, stream_ ? stream_->takeLineRemark() : std::string()};
        if (kind_ == LinkKind::Rfc2217) return {false, {LinkError::LineNotConfirmed, "the gateway", SettingText(c)}, {}};
        return {false, {LinkError::LineNotSet, "the serial port", SettingText(c)}, {}};
    }
    std::string where() const override { return where_; }

  protected:
    std::string where_;
};

// The links the factories open, each owning its port.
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

class OpenedMasterUdp : public MasterUdpLink {
  public:
    OpenedMasterUdp(std::unique_ptr<DatagramEndpoint> endpoint, std::string peer)
        : MasterUdpLink(endpoint.get(), std::move(peer)), endpoint_(std::move(endpoint)) {}
    void close() override { endpoint_->deactivate(); }

  private:
    std::unique_ptr<DatagramEndpoint> endpoint_;
};

class OpenedConverter : public LineLink {
  public:
    explicit OpenedConverter(const std::string& device)
        : LineLink(LinkKind::Transparent, &echo_, "the serial device " + device) {
        port_.setLostHandler([this](const std::string& reason) { reportLost(reason); });
    }
    std::string open(const std::string& device, int baudRate) {
        std::string error = port_.open(device, baudRate);
        if (error.empty()) echo_.setInner(&port_);
        return error;
    }
    void close() override {
        port_.close();
        echo_.setInner(nullptr);
    }
    void checkAlive() override { port_.checkAlive(); }
    void setEchoNotice(std::function<void()> notice) override { echo_.setEchoNotice(std::move(notice)); }

  private:
    TermiosSerialLink port_;
    EchoFilter echo_;
};

class OpenedGateway : public LineLink {
  public:
    OpenedGateway(LinkKind kind, const std::string& host, std::uint16_t port)
        : LineLink(kind, &echo_, "the gateway " + HostPortText(host, port)) {
        tcp_.setLostHandler([this](const std::string& reason) { reportLost(reason); });
    }
    std::string open(const LinkAddress& a, const LinkOpenContext& context) {
        tcp_.setWaitHook(context.waitHook);
        if (context.nameLookup) tcp_.setNameLookup(context.nameLookup);
        tcp_.setNameLookupTimeoutMs(context.nameLookupTimeoutMs);
        std::string error = tcp_.open(a.host, a.port, kind_ == LinkKind::Tcp ? TcpLink::Mode::Raw : TcpLink::Mode::Rfc2217,
                                      context.gatewayTimeoutMs);
        tcp_.setWaitHook({});
        if (error.empty()) echo_.setInner(&tcp_);
        return error;
    }
    void close() override {
        tcp_.close();
        echo_.setInner(nullptr);
    }
    void checkAlive() override { tcp_.checkAlive(); }
    void setEchoNotice(std::function<void()> notice) override { echo_.setEchoNotice(std::move(notice)); }

  private:
    TcpLink tcp_;
    EchoFilter echo_;
};

}  // namespace

BusLink::BusLink(LinkKind kind, SerialPort* stream, DatagramPort* datagrams)
    : kind_(kind), stream_(stream), datagrams_(datagrams) {}

BusLink::~BusLink() = default;

bool BusLink::isOpen() const {
    if (stream_) return stream_->isOpen();
    return datagrams_ && datagrams_->isActive();
}

int BusLink::settleMs(const AnswerTiming& timing) const {
    const SerialDeviceKind device = stream_ ? stream_->deviceKind() : SerialDeviceKind::Device;
    return AfterHardwareSettingMs(timing, device, info().settle);
}

std::unique_ptr<BusLink> LinkOver(LinkKind kind, SerialPort* stream, DatagramPort* datagrams, std::string peer) {
    switch (kind) {
        case LinkKind::Com: return std::make_unique<MasterSerialLink>(stream, "");
        case LinkKind::Udp: return std::make_unique<MasterUdpLink>(datagrams, std::move(peer));
        case LinkKind::Transparent: return std::make_unique<LineLink>(kind, stream, "the serial device");
        case LinkKind::Tcp:
        case LinkKind::Rfc2217: return std::make_unique<LineLink>(kind, stream, "the gateway");
    }
    return nullptr;
}

std::unique_ptr<BusLink> OpenLink(const LinkAddress& address, const LinkOpenContext& context, LinkFailure& failure) {
    failure = {};
    return InfoOf(address.kind).open(address, context, failure);
}

namespace links {

std::unique_ptr<BusLink> OpenMasterSerial(const LinkAddress& a, const LinkOpenContext&, LinkFailure& failure) {
    auto link = std::make_unique<OpenedMasterSerial>(a.device);
    if (std::string error = link->open(a.device); !error.empty()) {
        failure = {LinkError::DeviceNotOpened, link->where(), std::move(error)};
        return nullptr;
    }
    return link;
}

std::unique_ptr<BusLink> OpenMasterUdp(const LinkAddress& a, const LinkOpenContext& context, LinkFailure& failure) {
    static const std::atomic<bool> kNeverSniffing{false};
    if (!context.makeDatagramEndpoint) {
        failure = {LinkError::UdpPortNotOpened, "the UDP port", "this program has no UDP endpoint"};
        return nullptr;
    }
    std::unique_ptr<DatagramEndpoint> endpoint =
        context.makeDatagramEndpoint(context.snifferFlag ? *context.snifferFlag : kNeverSniffing);
    std::string why;
    if (!endpoint->activate(why)) {
        failure = {LinkError::UdpPortNotOpened, "UDP port " + std::to_string(endpoint->localPort()), why};
        return nullptr;
    }
    // Only the device's own datagrams are taken.
    endpoint->slot().setExpectedSender(a.host);
    return std::make_unique<OpenedMasterUdp>(std::move(endpoint), a.host);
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

}  // namespace links
}  // namespace ms
