#pragma once
// The kinds of link to the bus, one row each: how a project file, the command line and
// the connection dialog name a kind, what it needs to be opened, what it can do, and how
// it is opened. Whatever names a kind reads this table; the link objects (BusLink.h) do
// each kind's own work once a link is open.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace ms {

// Com and Udp are the QD4091 master's serial and Ethernet sides; the others carry bus
// bytes as they are: a level converter whose serial port runs at the bus's own rate, a
// TCP gateway whose serial side is set on the gateway, and a TCP gateway whose serial side
// the program sets through RFC 2217. The numbers are the table's order.
enum class LinkKind { Com = 0, Udp = 1, Transparent = 2, Tcp = 3, Rfc2217 = 4 };

// What a kind needs to be opened.
enum class LinkField {
    Device,    // a serial device ("COM Port:")
    Address,   // the IPv4 address of a master on the network
    HostPort,  // a gateway's host name or address and its TCP port
};

// The pause after the bus was set to a new combination (with the standard answer window).
enum class SettleRule {
    MasterHardware,  // the master's own switch time, a program behind a pseudo-terminal less
    Program,         // a port or a gateway set by this program: confirmed, then a short pause
    None,            // nothing changes (a raw gateway keeps its own setting)
};

class BusLink;
struct LinkAddress;
struct LinkOpenContext;
struct LinkFailure;

struct LinkKindInfo {
    LinkKind kind;
    // The project file: DeviceType (1 only for UDP), and the LinkKind attribute of the
    // kinds beyond the QD4091's two (empty: known by DeviceType alone).
    int deviceType;
    std::string_view projectKey;
    // The command line: --link PREFIXARGUMENT, e.g. "serial:" "DEVICE".
    std::string_view cliPrefix;
    std::string_view cliArgument;
    // Its line in the command line's help: an example and what it is.
    std::string_view cliExample;
    std::string_view cliHelp;
    // The connection dialog: the choice's caption and object name, and whether it sits
    // with the QD4091's own sides (the first row) or with the other makers' masters.
    std::string_view caption;
    std::string_view objectName;
    bool mastersOwn;
    LinkField field;
    // The program can set the bus's baud rate and parity through the link.
    bool setsBusRate;
    // Frames go out only at a combination the link confirmed (a port or gateway this
    // program sets); the QD4091's sides take their setting without a check.
    bool confirmsRate;
    // Bus bytes as a stream (every kind but UDP, which carries one frame per datagram).
    bool byteStream;
    // The hardware itself is told to listen when the sniffer starts, and back after it.
    bool hardwareListens;
    SettleRule settle;
    // Opens a link of this kind at the address; null with the failure filled in.
    std::unique_ptr<BusLink> (*open)(const LinkAddress& address, const LinkOpenContext& context,
                                     LinkFailure& failure);
};

std::span<const LinkKindInfo> LinkKinds();
const LinkKindInfo& InfoOf(LinkKind kind);
// The kind a project's LinkKind attribute names; null for an unknown key.
const LinkKindInfo* KindOfProjectKey(std::string_view key);
// The QD4091 kind a project's DeviceType names when it has no LinkKind attribute (1 UDP,
// anything else the serial side).
LinkKind KindOfDeviceType(int deviceType);
// The kind whose command-line prefix starts text; null when none does.
const LinkKindInfo* KindOfCliText(std::string_view text);
// "serial:DEVICE, qd4091-serial:DEVICE, ... or rfc2217:HOST:PORT"
std::string CliLinkForms();
// The help's lines, one a kind: "  serial:/dev/ttyUSB0        a transparent M-Bus level converter\n"
std::string CliLinkHelp();

// A raw gateway runs the bus at the one combination set on the gateway: a scan table or
// a --rates list may name only that one.
bool TakesOneRateOnly(LinkKind kind);

}  // namespace ms
