#pragma once
// The bus's open link as a test sets it up: a link of a kind over the test's own ports
// (fakes, an in-process simulator). Using another kind keeps the ports.
#include <memory>
#include <string>

#include "bus/Bus.h"
#include "link/BusLink.h"

namespace mstest {

struct AttachedLink {
    void use(ms::Bus& bus, ms::LinkKind kind, ms::ByteStream* stream, ms::DatagramPort* datagrams = nullptr,
             std::string peer = "127.0.0.2") {
        bus.attach(nullptr);
        link = ms::LinkOver(kind, stream, datagrams, std::move(peer));
        bus.attach(link.get());
    }

    std::unique_ptr<ms::BusLink> link;
};

}  // namespace mstest
