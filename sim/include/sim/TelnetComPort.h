#pragma once
// The server side of a telnet connection with the COM-PORT-OPTION (RFC 2217), as a
// serial-to-network gateway speaks it: option negotiation (RFC 854/855), FFh doubled in
// data both ways, and the client's serial settings answered and kept. No I/O: bytes
// from the client go in, bytes for the line and replies for the client come out.
#include <array>
#include <cstdint>
#include <optional>

#include "bus/Codes.h"
#include "bus/Link.h"

namespace sim {

namespace telnet {
inline constexpr std::uint8_t kIac = 0xFF, kDont = 0xFE, kDo = 0xFD, kWont = 0xFC, kWill = 0xFB,
                              kSb = 0xFA, kSe = 0xF0;
inline constexpr std::uint8_t kBinary = 0, kSuppressGoAhead = 3, kComPort = 44;
// Client-to-server COM-PORT-OPTION commands; the server answers with code + 100.
inline constexpr std::uint8_t kSignature = 0, kSetBaudRate = 1, kSetDataSize = 2, kSetParity = 3,
                              kSetStopSize = 4, kSetControl = 5, kSetLineStateMask = 10,
                              kSetModemStateMask = 11, kPurgeData = 12, kServerOffset = 100;
}  // namespace telnet

// The serial side's settings in RFC 2217 terms: parity 1 NONE, 2 ODD, 3 EVEN, 4 MARK,
// 5 SPACE; stop size 1, 2 or 3 (1.5).
struct ComPortSetting {
    std::uint32_t baud = 2400;
    std::uint8_t dataSize = 8;
    std::uint8_t parity = 3;
    std::uint8_t stopSize = 1;
    // A gateway whose serial side is fixed: every request to change it is answered with
    // the setting in force, as some gateways configured on their own pages do.
    bool fixed = false;
};

class TelnetComPort {
  public:
    explicit TelnetComPort(ComPortSetting start) : setting_(start) {}

    // What the server sends as soon as a client connects: it offers binary mode and
    // suppress-go-ahead both ways and asks the client to use the COM-PORT-OPTION.
    ms::Bytes greeting();
    // Bytes from the client (a telnet stream may break anywhere, even inside a command).
    // Returns the data bytes for the line; answers for the client are appended to reply.
    ms::Bytes receive(const std::uint8_t* data, std::size_t count, ms::Bytes& reply);
    // Data for the client with every FFh doubled.
    static ms::Bytes Escape(const ms::Bytes& data);

    const ComPortSetting& setting() const { return setting_; }
    // The bus combination the line runs at, or nothing when no meter can hear it (a
    // rate that is not a bus rate, data size not 8, mark or space parity).
    std::optional<ms::Combination> busSetting() const;
    // True once the client has agreed to the COM-PORT-OPTION (either direction).
    bool comPortAgreed() const { return him_[telnet::kComPort] || us_[telnet::kComPort]; }

  private:
    enum class State { Data, Iac, Option, Sub, SubIac };
    void negotiate(std::uint8_t verb, std::uint8_t option, ms::Bytes& reply);
    void subnegotiation(ms::Bytes& reply);
    void comPortCommand(std::uint8_t command, const ms::Bytes& value, ms::Bytes& reply);

    ComPortSetting setting_;
    State state_ = State::Data;
    std::uint8_t verb_ = 0;
    ms::Bytes sub_;
    bool subOverflow_ = false;
    // Per option: enabled on the client's side (him) or ours (us), and whether we asked
    // for it and wait for the answer (so that an answer is not answered again).
    std::array<bool, 256> him_{}, us_{}, himAsked_{}, usAsked_{};
};

}  // namespace sim
