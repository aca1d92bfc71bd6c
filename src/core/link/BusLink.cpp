#include "link/BusLink.h"

#include <algorithm>
#include <cstring>

#include "bus/Bus.h"
#include "link/KindLinks.h"
#include "link/OpenLinks.h"

namespace ms {
namespace {

constexpr int kPollMs = 10;
// A gateway's answer to a new baud rate and parity: it may be slow, and a rate it never
// confirmed is not used.
constexpr int kLineConfirmMs = 5000;
std::string SettingText(Combination c) { return BaudCodeText(c.baud) + " " + ParityCodeText(c.parity); }

using links::LineLink;
using links::MasterSerialLink;
using links::MasterUdpLink;

class OpenedMasterUdp : public MasterUdpLink {
  public:
    OpenedMasterUdp(std::unique_ptr<DatagramEndpoint> endpoint, std::string peer)
        : MasterUdpLink(endpoint.get(), std::move(peer)), endpoint_(std::move(endpoint)) {}
    void close() override { endpoint_->deactivate(); }

  private:
    std::unique_ptr<DatagramEndpoint> endpoint_;
};

}  // namespace

BusLink::BusLink(LinkKind kind, ByteStream* stream, DatagramPort* datagrams)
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

std::unique_ptr<BusLink> LinkOver(LinkKind kind, ByteStream* stream, DatagramPort* datagrams, std::string peer) {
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

LineOutcome MasterSerialLink::setCombination(Bus&, Combination c) {
    Bytes command{0xA5, 0x5A, 0x84, BaudComIndex(c.baud), ParityComByte(c.parity), 0};
    unsigned sum = 0;
    for (int i = 0; i < 5; ++i) sum += command[static_cast<std::size_t>(i)];
    command[5] = static_cast<std::uint8_t>(sum);
    if (stream_) stream_->write(command.data(), static_cast<int>(command.size()));
    return {true, {}, {}};
}

LineOutcome MasterUdpLink::setCombination(Bus& bus, Combination c) {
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

LineOutcome LineLink::setCombination(Bus& bus, Combination c) {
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

}  // namespace links
}  // namespace ms
