#pragma once
// The telnet side of an RFC 2217 gateway (RFC 854/855 framing, RFC 2217 COM-PORT-OPTION).
// Data bytes FFh are doubled on send and undoubled on receipt; option requests are
// answered: BINARY and SUPPRESS-GO-AHEAD are agreed in both directions, COM-PORT-OPTION is
// offered by us, everything else is refused. The codec does no I/O: feed it what came
// from the network and send what it gives back.
#include <cstdint>
#include <optional>

#include "bus/Link.h"

namespace ms {

class TelnetCodec {
  public:
    // What opens the connection: our offers and requests.
    static Bytes Greeting();
    // Data to send, with every FFh doubled.
    static Bytes EncodeData(const std::uint8_t* data, std::size_t count);
    // The four settings of a bus combination: baud rate, 8 data bits, parity
    // (0 NONE, 1 ODD, 2 EVEN), 1 stop bit.
    static Bytes SetLine(std::uint32_t baudRate, std::uint8_t parityCode);

    // Takes received bytes: data goes to `data`, answers to the far end's requests to
    // `reply`. Sequences split across calls are kept until they are whole.
    void feed(const std::uint8_t* bytes, std::size_t count, Bytes& data, Bytes& reply);

    // The far end agreed to (or refused) COM-PORT-OPTION.
    std::optional<bool> comPortAgreed() const { return comPort_; }
    // Confirmations of the last SetLine, as the gateway reported them.
    struct LineState {
        std::optional<std::uint32_t> baudRate;
        std::optional<std::uint8_t> dataSize, parity, stopSize;
        bool complete() const { return baudRate && dataSize && parity && stopSize; }
    };
    const LineState& line() const { return line_; }
    void clearLine() { line_ = {}; }

  private:
    enum class State { Data, Iac, Option, Sub, SubIac };
    void option(std::uint8_t verb, std::uint8_t code, Bytes& reply);
    void subnegotiation();

    State state_ = State::Data;
    std::uint8_t verb_ = 0;
    Bytes sub_;
    std::optional<bool> comPort_;
    LineState line_;
};

}  // namespace ms
