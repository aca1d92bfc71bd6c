#include "link/Telnet.h"

#include "bus/Codes.h"

namespace ms {
namespace {

constexpr std::uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250,
                       kSe = 240;
constexpr std::uint8_t kBinary = 0, kSuppressGoAhead = 3, kComPort = 44;
// COM-PORT-OPTION commands, client to server; the server answers with the code + 100.
constexpr std::uint8_t kSetBaudRate = 1, kSetDataSize = 2, kSetParity = 3, kSetStopSize = 4;
constexpr std::uint8_t kServerOffset = 100;

void AppendEscaped(Bytes& out, std::uint8_t byte) {
    out.push_back(byte);
    if (byte == kIac) out.push_back(kIac);
}

void AppendSub(Bytes& out, std::uint8_t command, const Bytes& value) {
    out.insert(out.end(), {kIac, kSb, kComPort, command});
    for (const std::uint8_t byte : value) AppendEscaped(out, byte);
    out.insert(out.end(), {kIac, kSe});
}

bool Agreeable(std::uint8_t code) { return code == kBinary || code == kSuppressGoAhead; }

}  // namespace

Bytes TelnetCodec::Greeting() {
    return {kIac, kWill, kComPort, kIac, kWill, kBinary, kIac, kDo, kBinary,
            kIac, kWill, kSuppressGoAhead, kIac, kDo, kSuppressGoAhead};
}

Bytes TelnetCodec::EncodeData(const std::uint8_t* data, std::size_t count) {
    Bytes out;
    out.reserve(count + 8);
    for (std::size_t i = 0; i < count; ++i) AppendEscaped(out, data[i]);
    return out;
}

Bytes TelnetCodec::SetLine(std::uint32_t baudRate, std::uint8_t parityCode) {
    const std::uint8_t parity = ParityRfc2217(parityCode);
    Bytes out;
    AppendSub(out, kSetBaudRate,
              {static_cast<std::uint8_t>(baudRate >> 24), static_cast<std::uint8_t>(baudRate >> 16),
               static_cast<std::uint8_t>(baudRate >> 8), static_cast<std::uint8_t>(baudRate)});
    AppendSub(out, kSetDataSize, {8});
    AppendSub(out, kSetParity, {parity});
    AppendSub(out, kSetStopSize, {1});
    return out;
}

void TelnetCodec::feed(const std::uint8_t* bytes, std::size_t count, Bytes& data, Bytes& reply) {
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t byte = bytes[i];
        switch (state_) {
            case State::Data:
                if (byte == kIac)
                    state_ = State::Iac;
                else
                    data.push_back(byte);
                break;
            case State::Iac:
                if (byte == kIac) {
                    data.push_back(kIac);
                    state_ = State::Data;
                } else if (byte == kWill || byte == kWont || byte == kDo || byte == kDont) {
                    verb_ = byte;
                    state_ = State::Option;
                } else if (byte == kSb) {
                    sub_.clear();
                    state_ = State::Sub;
                } else {
                    // NOP, GA, AYT, break and the like carry nothing for the bus.
                    state_ = State::Data;
                }
                break;
            case State::Option:
                option(verb_, byte, reply);
                state_ = State::Data;
                break;
            case State::Sub:
                if (byte == kIac)
                    state_ = State::SubIac;
                else if (sub_.size() < 64)
                    sub_.push_back(byte);
                break;
            case State::SubIac:
                if (byte == kSe) {
                    subnegotiation();
                    state_ = State::Data;
                } else {
                    if (byte == kIac && sub_.size() < 64) sub_.push_back(kIac);
                    state_ = State::Sub;
                }
                break;
        }
    }
}

void TelnetCodec::option(std::uint8_t verb, std::uint8_t code, Bytes& reply) {
    // Answers only change of state as RFC 854 asks, so that no request loops for ever:
    // our own offers (WILL COM-PORT, WILL/DO BINARY, WILL/DO SGA) were sent in the
    // greeting and the far end's agreement needs no answer.
    switch (verb) {
        case kDo:
            if (code == kComPort) {
                comPort_ = true;
            } else if (!Agreeable(code)) {
                reply.insert(reply.end(), {kIac, kWont, code});
            }
            break;
        case kDont:
            if (code == kComPort) comPort_ = false;
            break;
        case kWill:
            if (!Agreeable(code)) reply.insert(reply.end(), {kIac, kDont, code});
            break;
        case kWont:
            break;
        default:
            break;
    }
}

void TelnetCodec::subnegotiation() {
    if (sub_.size() < 2 || sub_[0] != kComPort) return;
    const std::uint8_t command = sub_[1];
    const Bytes value(sub_.begin() + 2, sub_.end());
    switch (command) {
        case kServerOffset + kSetBaudRate:
            if (value.size() == 4)
                line_.baudRate = (std::uint32_t{value[0]} << 24) | (std::uint32_t{value[1]} << 16) |
                                 (std::uint32_t{value[2]} << 8) | value[3];
            break;
        case kServerOffset + kSetDataSize:
            if (!value.empty()) line_.dataSize = value[0];
            break;
        case kServerOffset + kSetParity:
            if (!value.empty()) line_.parity = value[0];
            break;
        case kServerOffset + kSetStopSize:
            if (!value.empty()) line_.stopSize = value[0];
            break;
        default:
            // Line and modem state notices and the like: nothing the bus needs.
            break;
    }
}

}  // namespace ms
