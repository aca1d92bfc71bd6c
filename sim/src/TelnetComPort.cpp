#include "sim/TelnetComPort.h"

#include <cstring>

#include "Wire.h"

namespace sim {
namespace {

using namespace telnet;

// Sub-negotiations longer than this are dropped whole (ours are at most 5 bytes).
constexpr std::size_t kMaxSubBytes = 256;
constexpr const char* kSignatureText = "meterscope-sim";

bool Supported(std::uint8_t option) {
    return option == kBinary || option == kSuppressGoAhead || option == kComPort;
}

void Command(ms::Bytes& out, std::uint8_t verb, std::uint8_t option) {
    out.insert(out.end(), {kIac, verb, option});
}

}  // namespace

ms::Bytes TelnetComPort::greeting() {
    ms::Bytes out;
    for (std::uint8_t option : {kBinary, kSuppressGoAhead}) {
        Command(out, kWill, option);
        usAsked_[option] = true;
        Command(out, kDo, option);
        himAsked_[option] = true;
    }
    Command(out, kDo, kComPort);
    himAsked_[kComPort] = true;
    return out;
}

ms::Bytes TelnetComPort::Escape(const ms::Bytes& data) {
    ms::Bytes out;
    out.reserve(data.size());
    for (auto b : data) {
        out.push_back(b);
        if (b == kIac) out.push_back(kIac);
    }
    return out;
}

std::optional<ms::Combination> TelnetComPort::busSetting() const {
    if (setting_.dataSize != 8) return std::nullopt;
    auto code = BaudCodeForRate(static_cast<long>(setting_.baud));
    const ms::ParityRow* parity = ms::FindRow(ms::kParityRows, &ms::ParityRow::rfc2217, setting_.parity);
    if (!code || !parity) return std::nullopt;
    return ms::Combination{*code, parity->code};
}

ms::Bytes TelnetComPort::receive(const std::uint8_t* data, std::size_t count, ms::Bytes& reply) {
    ms::Bytes line;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t b = data[i];
        switch (state_) {
            case State::Data:
                if (b == kIac)
                    state_ = State::Iac;
                else
                    line.push_back(b);
                break;
            case State::Iac:
                state_ = State::Data;
                if (b == kIac) {
                    line.push_back(kIac);
                } else if (b == kWill || b == kWont || b == kDo || b == kDont) {
                    verb_ = b;
                    state_ = State::Option;
                } else if (b == kSb) {
                    sub_.clear();
                    subOverflow_ = false;
                    state_ = State::Sub;
                }
                // Other commands (NOP, data mark, break, interrupt, are-you-there, erase,
                // go ahead, a stray SE) mean nothing to a byte pipe: ignored.
                break;
            case State::Option:
                state_ = State::Data;
                negotiate(verb_, b, reply);
                break;
            case State::Sub:
                if (b == kIac) {
                    state_ = State::SubIac;
                } else if (sub_.size() < kMaxSubBytes) {
                    sub_.push_back(b);
                } else {
                    subOverflow_ = true;
                }
                break;
            case State::SubIac:
                if (b == kIac) {
                    state_ = State::Sub;
                    if (sub_.size() < kMaxSubBytes)
                        sub_.push_back(kIac);
                    else
                        subOverflow_ = true;
                } else {
                    // SE ends it; anything else is a broken sub-negotiation, ended here too.
                    state_ = State::Data;
                    if (b == kSe && !subOverflow_) subnegotiation(reply);
                }
                break;
        }
    }
    return line;
}

// RFC 855 and the usual loop-free rules: agree to what we support, refuse the rest,
// answer only a change of state, and take an answer to our own request as just that.
void TelnetComPort::negotiate(std::uint8_t verb, std::uint8_t option, ms::Bytes& reply) {
    switch (verb) {
        case kWill:
            if (!Supported(option)) {
                Command(reply, kDont, option);
            } else if (!him_[option]) {
                him_[option] = true;
                if (!himAsked_[option]) Command(reply, kDo, option);
            }
            himAsked_[option] = false;
            break;
        case kWont:
            if (him_[option] && !himAsked_[option]) Command(reply, kDont, option);
            him_[option] = false;
            himAsked_[option] = false;
            break;
        case kDo:
            if (!Supported(option)) {
                Command(reply, kWont, option);
            } else if (!us_[option]) {
                us_[option] = true;
                if (!usAsked_[option]) Command(reply, kWill, option);
            }
            usAsked_[option] = false;
            break;
        case kDont:
            if (us_[option] && !usAsked_[option]) Command(reply, kWont, option);
            us_[option] = false;
            usAsked_[option] = false;
            break;
        default:
            break;
    }
}

void TelnetComPort::subnegotiation(ms::Bytes& reply) {
    if (sub_.size() < 2 || sub_[0] != kComPort || !comPortAgreed()) return;
    comPortCommand(sub_[1], ms::Bytes(sub_.begin() + 2, sub_.end()), reply);
}

void TelnetComPort::comPortCommand(std::uint8_t command, const ms::Bytes& value, ms::Bytes& reply) {
    ms::Bytes answer;
    switch (command) {
        case kSignature:
            if (!value.empty()) return;  // the client's own signature: nothing to answer
            answer.assign(kSignatureText, kSignatureText + std::strlen(kSignatureText));
            break;
        case kSetBaudRate: {
            if (value.size() != 4) return;
            const std::uint32_t rate = (std::uint32_t{value[0]} << 24) |
                                       (std::uint32_t{value[1]} << 16) |
                                       (std::uint32_t{value[2]} << 8) | value[3];
            if (rate != 0 && !setting_.fixed) setting_.baud = rate;  // 0 asks for the rate in force
            const std::uint32_t b = setting_.baud;
            answer = {static_cast<std::uint8_t>(b >> 24), static_cast<std::uint8_t>(b >> 16),
                      static_cast<std::uint8_t>(b >> 8), static_cast<std::uint8_t>(b)};
            break;
        }
        case kSetDataSize:
            if (value.size() != 1) return;
            if (value[0] >= 5 && value[0] <= 8 && !setting_.fixed) setting_.dataSize = value[0];
            answer = {setting_.dataSize};
            break;
        case kSetParity:
            if (value.size() != 1) return;
            if (value[0] >= 1 && value[0] <= 5 && !setting_.fixed) setting_.parity = value[0];
            answer = {setting_.parity};
            break;
        case kSetStopSize:
            if (value.size() != 1) return;
            if (value[0] >= 1 && value[0] <= 3 && !setting_.fixed) setting_.stopSize = value[0];
            answer = {setting_.stopSize};
            break;
        case kSetControl: {
            if (value.size() != 1) return;
            // Requests for a state are answered with the line's: no flow control, no
            // break, DTR and RTS on; settings are confirmed as given.
            std::uint8_t state = value[0];
            if (state == 0) state = 1;
            if (state == 4) state = 6;
            if (state == 7) state = 8;
            if (state == 10) state = 11;
            if (state == 13) state = 14;
            answer = {state};
            break;
        }
        case kSetLineStateMask:
        case kSetModemStateMask:
        case kPurgeData:
            if (value.size() != 1) return;
            answer = value;
            break;
        default:
            return;  // notifications and flow control from a client: nothing to answer
    }
    reply.insert(reply.end(),
                 {kIac, kSb, kComPort, static_cast<std::uint8_t>(command + kServerOffset)});
    const ms::Bytes escaped = Escape(answer);
    reply.insert(reply.end(), escaped.begin(), escaped.end());
    reply.insert(reply.end(), {kIac, kSe});
}

}  // namespace sim
