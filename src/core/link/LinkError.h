#pragma once
// Link errors as values: what went wrong, where, and the system's reason; one table of
// texts turns them into the words the messages use.
#include <string>
#include <string_view>

namespace ms {

enum class LinkError {
    None,
    DeviceNotOpened,    // a serial device could not be opened
    GatewayNotReached,  // no TCP connection (or no RFC 2217) to a gateway
    UdpPortNotOpened,   // the local UDP port could not be bound
    LineNotSet,         // the serial port did not take a combination
    LineNotConfirmed,   // the gateway did not confirm a combination
    MasterRefused,      // the master hardware did not take its setting
    Lost,               // the link went away
};

// The fixed words of an error: "cannot open", "did not confirm", ...
std::string_view LinkErrorText(LinkError error);

struct LinkFailure {
    LinkError error = LinkError::None;
    std::string where;   // "the serial device /dev/ttyUSB0", "the gateway host:port", "UDP port 502"
    std::string reason;  // the system's or the peer's words, may be empty

    explicit operator bool() const { return error != LinkError::None; }
};

// The failure in one sentence without a capital or full stop, e.g. "cannot open the serial
// device /dev/ttyUSB0 (not a serial device)", "connection lost, the gateway h:1 is gone (...)".
std::string FailureText(const LinkFailure& failure);

// The one red line of a link that went away under the program.
std::string LostLinkLine(const std::string& where, const std::string& reason);
// The navy line of a level converter that echoes what is sent.
inline constexpr const char* kEchoNotice = "The level converter echoes what is sent; the echo is dropped";

}  // namespace ms
