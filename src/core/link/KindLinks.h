#pragma once
// Each kind's own work on a link over ports that are open: the QD4091's two sides and the
// links that carry bus bytes as they are. The factories derive from these the links they
// open, with the ports of the platform they are built for.
#include <string>

#include "link/BusLink.h"

namespace ms::links {

// The QD4091 serial side: the hardware command A5 5A 84 sets the bus.
class MasterSerialLink : public BusLink {
  public:
    MasterSerialLink(ByteStream* stream, std::string device)
        : BusLink(LinkKind::Com, stream, nullptr), device_(std::move(device)) {}
    LineOutcome setCombination(Bus& bus, Combination c) override;
    std::string where() const override { return "the serial device " + device_; }

  private:
    std::string device_;
};

// The QD4091 Ethernet side: the bus is set with text commands, each answered "Done".
class MasterUdpLink : public BusLink {
  public:
    MasterUdpLink(DatagramPort* datagrams, std::string peer)
        : BusLink(LinkKind::Udp, nullptr, datagrams), peer_(std::move(peer)) {}
    LineOutcome setCombination(Bus& bus, Combination c) override;
    std::string where() const override { return "the master " + peer_; }
    std::string peerHost() const override { return peer_; }

  private:
    std::string peer_;
};

// Links that carry bus bytes as they are: the port or the gateway is set to the
// combination, and a gateway's confirmation is waited for.
class LineLink : public BusLink {
  public:
    LineLink(LinkKind kind, ByteStream* stream, std::string where)
        : BusLink(kind, stream, nullptr), where_(std::move(where)) {}
    LineOutcome setCombination(Bus& bus, Combination c) override;
    std::string where() const override { return where_; }

  private:
    std::string where_;
};

}  // namespace ms::links
