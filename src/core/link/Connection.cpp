#include "link/Connection.h"

#include "bus/Bus.h"

namespace ms {

Connection::Connection(Bus& bus, EndpointMaker makeEndpoint) : bus_(bus), makeEndpoint_(std::move(makeEndpoint)) {}

Connection::~Connection() {
    close();
    closed_.clear();
}

bool Connection::open(const LinkAddress& address, LinkFailure& failure, std::function<void()> waitHook) {
    close();
    AppState& state = bus_.state();
    LinkOpenContext context;
    context.busBaudRate = BaudRateOf(state.current.baud);
    context.waitHook = std::move(waitHook);
    context.makeDatagramEndpoint = makeEndpoint_;
    context.snifferFlag = &state.snifferFlag;
    context.nameLookup = nameLookup_;
    context.nameLookupTimeoutMs = nameLookupTimeoutMs_;
    last_ = address;
    link_ = OpenLink(address, context, failure);
    if (!link_) return false;
    link_->setLostHandler([this](const std::string& where, const std::string& reason) {
        if (lost_) lost_(where, reason);
    });
    link_->setEchoNotice([this] { bus_.trace(kEchoNotice, TraceColor::Navy); });
    bus_.attach(link_.get());
    return true;
}

bool Connection::reopen(LinkFailure& failure, std::function<void()> waitHook) {
    if (!last_) {
        failure = {LinkError::DeviceNotOpened, "the link", "nothing was opened before"};
        return false;
    }
    const LinkAddress address = *last_;
    return open(address, failure, std::move(waitHook));
}

void Connection::close() {
    if (!bus_.operationRunning()) closed_.clear();
    if (!link_) return;
    if (bus_.link() == link_.get()) bus_.attach(nullptr);
    link_->close();
    closed_.push_back(std::move(link_));
    if (!bus_.operationRunning()) closed_.clear();
}

}  // namespace ms
