#pragma once
// What happens on the bus, as structured calls to whoever watches beside the window's
// trace (the command line turns them into its output): frames with their direction and
// bytes, where a scan is, the slaves found, and the lines that are no frame. Every call
// has an empty default, so a watcher takes only what it needs.
#include <cstddef>
#include <cstdint>
#include <string>

#include "bus/Codes.h"
#include "bus/Host.h"
#include "bus/Link.h"

namespace ms {

struct TSlaveM_bus;

enum class FrameDirection {
    Sent,          // from this program (or, heard by the sniffer, from another master)
    Received,      // from a meter
    Unrecognised,  // bytes the sniffer heard that make no frame
};

class BusObserver {
  public:
    virtual ~BusObserver() = default;
    // A frame on the bus; a received one the operation took (accepted) or refused (a
    // garbled or unexpected answer, shown red).
    virtual void frame(FrameDirection /*direction*/, const Bytes& /*bytes*/, bool /*accepted*/) {}
    // A scan's pass at a combination begins.
    virtual void passStarted(Combination /*combination*/) {}
    // A primary scan asks the next address.
    virtual void probing(Combination /*pass*/, std::uint8_t /*primaryAddress*/) {}
    // A slave was found (count: how many so far in this operation).
    virtual void slaveFound(const TSlaveM_bus& /*slave*/, int /*count*/) {}
    // Datagrams the sniffer's receive queue had to refuse.
    virtual void datagramsLost(std::size_t /*count*/) {}
    // Any other trace line, as the window shows it.
    virtual void notice(const std::string& /*text*/, TraceColor /*color*/) {}
};

}  // namespace ms
