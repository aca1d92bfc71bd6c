#include "Options.h"

#include <arpa/inet.h>

#include <charconv>

#include "bus/Codes.h"

namespace simapp {
namespace {

// ADDR:PORT for a server of the transparent links: IPv4 in 127.0.0.0/8 or ::1 (also
// written [::1]), port 0 letting the system choose. Empty text on success.
std::string ParseLoopbackEndpoint(const std::string& option, const std::string& value,
                                  std::string& address, std::uint16_t& port) {
    const auto colon = value.rfind(':');
    unsigned number = 0;
    const char* last = value.data() + value.size();
    const char* first = colon == std::string::npos ? last : value.data() + colon + 1;
    auto [end, ec] = std::from_chars(first, last, number);
    if (colon == std::string::npos || colon == 0 || first == last || ec != std::errc() ||
        end != last || number > 65535)
        return option + " needs ADDR:PORT, e.g. 127.0.0.1:10001, not '" + value + "'";
    std::string host = value.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    in_addr v4{};
    in6_addr v6{};
    const bool isV4 = ::inet_pton(AF_INET, host.c_str(), &v4) == 1;
    const bool isV6 = !isV4 && ::inet_pton(AF_INET6, host.c_str(), &v6) == 1;
    if (!isV4 && !isV6) return option + ": not an IP address: '" + host + "'";
    if ((isV4 && (ntohl(v4.s_addr) >> 24) != 127) || (isV6 && !IN6_IS_ADDR_LOOPBACK(&v6)))
        return option + ": " + host +
               " is not a loopback address; the simulator serves 127.0.0.0/8 and ::1 only";
    address = host;
    port = static_cast<std::uint16_t>(number);
    return {};
}

// RATE followed by the parity letter N, O or E, e.g. 2400E or 300n.
std::string ParseRate(const std::string& value, std::uint32_t& rate, char& parity) {
    const std::string bad =
        "--tcp-rate needs a baud rate and N, O or E, e.g. 2400E, not '" + value + "'";
    if (value.size() < 2) return bad;
    const ms::ParityRow* letter = ms::ParityRowOfLetter(value.back());
    if (!letter) return bad;
    std::uint32_t number = 0;
    const char* last = value.data() + value.size() - 1;
    auto [end, ec] = std::from_chars(value.data(), last, number);
    if (ec != std::errc() || end != last || number == 0) return bad;
    rate = number;
    parity = letter->letter;
    return {};
}

// The options of the transparent links; false when arg is none of them.
bool TakeLinkOption(const std::string& arg, int argc, char** argv, int& i, Options& o,
                    std::string& error) {
    if (arg == "--pty-transparent") {
        o.ptyTransparent = true;
        return true;
    }
    if (arg == "--echo") {
        o.echo = true;
        return true;
    }
    if (arg == "--rfc2217-fixed") {
        o.rfc2217Fixed = true;
        return true;
    }
    if (arg != "--tcp" && arg != "--rfc2217" && arg != "--tcp-rate") return false;
    if (i + 1 >= argc) {
        error = "option " + arg + " needs a value";
        return true;
    }
    const std::string value = argv[++i];
    if (arg == "--tcp")
        error = ParseLoopbackEndpoint(arg, value, o.tcpAddress, o.tcpPort);
    else if (arg == "--rfc2217")
        error = ParseLoopbackEndpoint(arg, value, o.rfc2217Address, o.rfc2217Port);
    else
        error = ParseRate(value, o.tcpRate, o.tcpParity);
    return true;
}

}  // namespace

const char* HelpText() {
    return R"(Usage: meterscope-sim [options]

Stands in for the M-Bus master hardware and the meters on its bus. The serial
side is a pseudo-terminal (the PC side of the link runs at 115200 baud 8N1);
the Ethernet side is a UDP socket. M-Bus frames from the PC go to the
simulated meters; a meter answers only when the bus runs at its own baud rate
and parity, after its reaction time and the wire time of the bytes at the bus
baud rate (11 bits a byte, plus any gaps). Runs until SIGINT or SIGTERM.

Options:
  --bus FILE        bus description (format below); without it the bus is empty
  --pty-link PATH   put a symlink to the pseudo-terminal at PATH (replaced if it
                    is a symlink already; removed again at the end)
  --udp ADDR:PORT   also serve UDP on this address and port, for example
                    127.0.0.2:502 (port 502 needs root or cap_net_bind_service)
                    or 127.0.0.1:15020
  --udp-peer ADDR   accept datagrams only from this IPv4 address; answers always
                    go to the sender's address and port
  --log FILE        write every byte received and sent, one line each:
                      <ms since start> <from-pc|to-pc> <serial|udp|tcp> <hex bytes>
                    e.g. "2013 from-pc serial 10 7B 05 80 16"
  --listen MS       listener mode: another master polls every meter of the bus
                    (SND_NKE, REQ_UD2, selection, REQ_UD2 to FDh, each at the
                    meter's own baud rate) with MS ms of silence after each
                    exchange; what it sends and what the meters answer reach
                    the serial side (and TCP gateways) byte by byte at wire
                    time, and the UDP side one datagram a frame while set to
                    listen ("Korvex_F_M=3")
  --pty-transparent the pseudo-terminal is a transparent level converter instead
                    of the master hardware: its bytes are the bus's own (no
                    hardware commands), and the bus runs at the baud rate the
                    program set on its end, read for every request. Linux keeps
                    no parity on a pseudo-terminal, so meters are told apart by
                    baud rate only: every meter at that rate hears the request,
                    whatever its parity
  --tcp ADDR:PORT   a raw TCP gateway: bus bytes both ways, answers written byte
                    by byte as they come off the line, requests joined from
                    pieces by their frame shape; the bus runs at --tcp-rate
  --rfc2217 ADDR:PORT   a TCP gateway with telnet COM-PORT-OPTION (RFC 2217):
                    the client sets the baud rate, data size, parity and stop
                    size (meters hear 8 data bits at their own rate and
                    parity); FFh is doubled in data both ways; starts at
                    --tcp-rate
                    Both TCP servers take loopback addresses only (127.0.0.0/8,
                    ::1 written as [::1]:PORT); port 0 lets the system choose,
                    and the start message names the port. One client at a
                    time: a second one is accepted and closed at once
  --rfc2217-fixed   the RFC 2217 gateway's serial side stays at --tcp-rate: every
                    request to change it is answered with that setting
  --tcp-rate RATE   bus baud rate and parity (N, O or E) of the TCP servers,
                    e.g. 9600E or 300N (default 2400E)
  --echo            the transparent links echo every byte they receive, at its
                    wire time, before any answer (as some level converters do)
  --help            this text
  --version         the program's version

Master hardware:
  serial  A5 5A 84 <index> <parity> <check>   sets the bus baud rate and parity;
          index 0..7 = 300 600 1200 2400 4800 9600 19200 38400 bps, parity
          0 none, 2 odd, 1 even, check = low byte of the sum of the first
          five bytes. Nothing is answered. Power-up setting: 2400 bps EVEN.
          A new setting takes effect after the setting delay ([master] below).
  UDP     "Korvex_S_M=" <baud, 4 bytes MSB first> "," <parity 0 none/3 odd/2 even>
          "Korvex_S_S=" (the same for the listener)
          "Korvex_F_M=" '1' (master) or '3' (listener)
          each answered by the datagram "Done"; one M-Bus frame per datagram,
          its answer in one datagram.

Meters (EN 13757-2/-3): SND_NKE and application reset answered E5h; REQ_UD2
answered with the RSP_UD (CI 72h) built from the meter's own header fields;
multi-telegram answers end with DIF 1Fh and advance when the frame count bit
toggles (the first REQ_UD2 after SND_NKE gives telegram 1); selection by
secondary address (CI 52h to FDh, F nibbles open, manufacturer FFFFh, version
and medium FFh open), the selected meter answers at FDh, a selection that does
not match deselects; new primary address (CI 51h, DIF 01h VIF 7Ah), new
identification number (CI 51h, DIF 07h VIF 79h with the 4 BCD bytes, then
manufacturer, version and medium, FFh leaving a field as it is; or DIF 0Ch VIF
79h with the 4 BCD bytes alone), new baud rate (CI B8h..BFh, acknowledged at
the old rate) and application reset (CI 50h, the next REQ_UD2 gives telegram
1) take effect and are acknowledged with E5h. Frames for another meter, with a
wrong check sum, or to the broadcast address (FFh, still obeyed) are not
answered.

Collisions are read off the line as the hardware's receiver reads them: a 0 bit
of any meter wins over the 1 bits of the others. Meters sending the same byte in
step (less than half a bit apart) give that byte clean, so two acknowledges in
step read as one E5h; different bytes, or answers that start at different
times, give garbage, and answers a byte or more apart give both bytes one after
the other ("E5 E5").

Bus description: a text file of [slave] sections with "key = value" lines;
"#" starts a comment.
  name = TEXT            free label
  telegram = HEX | FILE  one telegram: hexadecimal bytes, or a .hex file
                         (relative to the description). Either the data
                         records alone or a whole RSP_UD frame (CI 72h) from a
                         real meter, whose header then gives the fields below.
                         Repeat the key for a multi-telegram meter; DIF 1Fh is
                         added by the simulator to all telegrams but the last.
  primary = 0..250       primary address
  id = DIGITS            identification number, up to 8 digits (A-F allowed; a
                         secondary scan tries 0-9 only, so it finds such a meter
                         only where it need not narrow down that digit, e.g.
                         when the meter is alone on the bus)
  manufacturer = ABC | 0xHHHH
  version = N   medium = N   status = N       (0..255, decimal or 0x..)
  baud = 300|600|1200|2400|4800|9600|19200|38400    (default 2400)
  parity = none|odd|even                            (default even)
  fault = none | silent | late MS | badchecksum
                         silent: never answers; late: data answers come MS
                         later; badchecksum: data answers with a wrong check sum
  delay = MS             added to the reaction time of every answer (may go
                         beyond the standard's limit)

  Timing (TIME is "N bits", "N ms" or "N bits + M ms"; bits at the bus rate):
  reaction = TIME        the time from the end of a request to the answer's
                         first start bit: 11..330 bits plus 0..50 ms (EN 13757-2)
  reaction = spread [SEED]   each answer its own time between 11 bits and
                         330 bits + 50 ms, drawn from SEED (default 1): the same
                         seed gives the same times
  reaction = staggered   the default: 11 bits + 2 ms, plus 2 bits for each meter
                         before this one in the file (from 11 bits again after
                         159 meters), so that meters do not answer in step unless
                         given the same fixed reaction
  gap = TIME [after N]   idle line between the bytes of every answer; with
                         "after N" only after its N-th byte (1..260)

  Faults on demand (WHICH is data = answers to REQ_UD2, ack = E5h answers, or
  all, the default):
  noise = [before|after] HEX [on WHICH]   bytes sent before (default) or after
                         the answer; both may be given (one line each; the
                         last "on" counts for both)
  truncate = N [on WHICH]   answers end after N bytes (1..260)
  lfield = +N | -N       data answers carry both L fields changed by N (the
                         check sum stays right)
  req-ud2 = rsp-ud | header-only | e5
                         answer to REQ_UD2: the full RSP_UD (default), its
                         21-byte fixed header without records, or a lone E5h
  wake = always | snd-nke | app-reset | either [each-read]
                         a sleeping meter hears nothing but its wake frame
                         (SND_NKE or application reset, to its address, to FDh
                         when selected, or broadcast); once woken it answers as
                         usual; with each-read it sleeps again after every
                         answer to REQ_UD2
  commands = ack | silent | ignore
                         the commands that change the meter (new primary
                         address, identification number or baud rate,
                         application reset): carried out and acknowledged
                         (default), carried out without an E5h, or neither
  select = any | full-id | manufacturer | full-id manufacturer
                         full-id: selections with an open (F) digit are ignored;
                         manufacturer: the selection must name its manufacturer
                         (FFFFh is refused)

  Values that change (seconds count from the simulator's start; RECORD is the
  0-based place among the data records of the first telegram; the change is
  applied to the value in the telegram, in the record's own coding; one line
  for each record that changes):
  vary = counter RECORD RATE      grows by RATE (in the record's raw units,
                         before its VIF's scale) per second
  vary = sine RECORD AMPLITUDE PERIOD   swings by AMPLITUDE around the
                         telegram's value, one full swing every PERIOD seconds
  vary = step RECORD AT VALUE     the telegram's value until second AT, VALUE
                         from then on
  outage = FROM TO       answers nothing from second FROM until second TO

  Encrypted meters (the answers to REQ_UD2 are encrypted with AES-128 as an
  OMS meter does; a reader needs the same key):
  key = 32 HEX DIGITS    the meter's AES key (security mode 5 unless set below)
  security = 0 | 5 | 7   0: plain; 5: the records behind 2F 2F encrypted in CBC
                         mode, IV from the header and the access number; 7: keys
                         derived per telegram from the key and a message counter
                         that grows with every answer, carried with an 8-byte
                         MAC in an authentication layer (CI 90h) in front of
                         the CI 72h header (key derivation 1)

A [master] section describes the master hardware:
  setting-delay = MS     a new bus baud rate and parity (serial initialisation
                         or "Korvex_S_M=") takes effect MS later (0..60000,
                         default 0); frames sent meanwhile go out at the old one

Example:
  [slave]
  name = Kamstrup Multical 601
  telegram = telegrams/kamstrup_multical_601.hex
  primary = 17
  baud = 2400
  parity = even

  [slave]
  id = 12345678
  manufacturer = KAM
  medium = 7
  telegram = 04 13 E8 03 00 00
  telegram = 44 13 10 27 00 00
  baud = 300
  parity = none
  fault = late 2500

  [slave]
  id = 12345679
  telegram = 04 13 E8 03 00 00
  reaction = 330 bits + 50 ms
  gap = 20 ms after 10
  noise = before 00 on data
  wake = snd-nke

  [master]
  setting-delay = 1500

A bad description file is reported with its line and exit code 2.
)";
}

std::string ParseOptions(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            o.help = true;
            continue;
        }
        if (arg == "--version") {
            o.version = true;
            continue;
        }
        if (std::string error; TakeLinkOption(arg, argc, argv, i, o, error)) {
            if (!error.empty()) return error;
            continue;
        }
        if (arg != "--bus" && arg != "--pty-link" && arg != "--udp" && arg != "--udp-peer" &&
            arg != "--log" && arg != "--listen")
            return "unknown option '" + arg + "'";
        if (i + 1 >= argc) return "option " + arg + " needs a value";
        const std::string value = argv[++i];
        if (arg == "--bus")
            o.busFile = value;
        else if (arg == "--pty-link")
            o.ptyLink = value;
        else if (arg == "--udp-peer")
            o.udpPeer = value;
        else if (arg == "--log")
            o.logFile = value;
        else if (arg == "--listen") {
            int ms = -1;
            auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), ms);
            if (ec != std::errc() || end != value.data() + value.size() || ms < 0 || ms > 600000)
                return "--listen needs a pause in ms (0..600000), not '" + value + "'";
            o.listenPauseMs = ms;
        } else {
            const std::string bad = "--udp needs ADDR:PORT, e.g. 127.0.0.2:502, not '" + value + "'";
            const auto colon = value.rfind(':');
            if (colon == std::string::npos || colon == 0) return bad;
            unsigned port = 0;
            const char* last = value.data() + value.size();
            auto [end, ec] = std::from_chars(value.data() + colon + 1, last, port);
            if (ec != std::errc() || end != last || port == 0 || port > 65535) return bad;
            o.udp = true;
            o.udpAddress = value.substr(0, colon);
            o.udpPort = static_cast<std::uint16_t>(port);
        }
    }
    if (o.rfc2217Fixed && o.rfc2217Address.empty()) return "--rfc2217-fixed needs --rfc2217";
    if (o.echo && !o.ptyTransparent && o.tcpAddress.empty() && o.rfc2217Address.empty())
        return "--echo needs --pty-transparent, --tcp or --rfc2217";
    return {};
}

}  // namespace simapp
