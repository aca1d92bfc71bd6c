#pragma once
// The open link of a program (the window's or the command line's): opens a link of the
// kind chosen, hands it to the bus, tells the trace when a level converter echoes, and
// reports once when the link goes away. One link at a time; opening another closes the
// first.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "link/BusLink.h"

namespace ms {

class Bus;

class Connection {
  public:
    using EndpointMaker = decltype(LinkOpenContext::makeDatagramEndpoint);

    // The UDP endpoints come from makeEndpoint (the platform's sockets).
    Connection(Bus& bus, EndpointMaker makeEndpoint);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Closes what was open, opens the address and hands the link to the bus; false (and
    // nothing open) when it cannot be opened. waitHook runs while a gateway is waited for.
    bool open(const LinkAddress& address, LinkFailure& failure, std::function<void()> waitHook = {});
    // Opens the address last opened again (the link went away); false when it cannot.
    bool reopen(LinkFailure& failure, std::function<void()> waitHook = {});
    void close();
    bool isOpen() const { return link_ && link_->isOpen(); }
    BusLink* link() const { return link_.get(); }
    // Between operations: notices a link that went away.
    void checkAlive() {
        if (link_) link_->checkAlive();
    }
    // How gateways' host names are looked up from now on (getaddrinfo unless set).
    void setNameLookup(decltype(LinkOpenContext::nameLookup) lookup, int timeoutMs) {
        nameLookup_ = std::move(lookup);
        nameLookupTimeoutMs_ = timeoutMs;
    }
    // Called once when the open link goes away under the program: where and why.
    void setLostHandler(std::function<void(const std::string& where, const std::string& reason)> handler) {
        lost_ = std::move(handler);
    }

  private:
    Bus& bus_;
    EndpointMaker makeEndpoint_;
    std::unique_ptr<BusLink> link_;
    // Links closed while an operation ran: it may still hold their ports further up the
    // stack (a sniffer waiting in the window's messages when "Disconnect" is chosen), so
    // they are kept, closed, until no operation runs.
    std::vector<std::unique_ptr<BusLink>> closed_;
    std::optional<LinkAddress> last_;
    decltype(LinkOpenContext::nameLookup) nameLookup_;
    int nameLookupTimeoutMs_ = 5000;
    std::function<void(const std::string&, const std::string&)> lost_;
};

}  // namespace ms
