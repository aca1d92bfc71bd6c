#include "SlaveBus.h"

#include <algorithm>
#include <cctype>

#include "Encryption.h"
#include "Line.h"
#include "Variation.h"
#include "Wire.h"

namespace sim {
namespace {

constexpr std::uint8_t kAck = 0xE5;
constexpr std::uint8_t kSelectedAddress = 0xFD;
constexpr std::uint8_t kTestAddress = 0xFE;
constexpr std::uint8_t kBroadcast = 0xFF;
constexpr std::uint8_t kMoreFollows = 0x1F;

// Whether a slave takes a frame sent to address a; broadcasts are taken silently.
bool Addressed(const MeterDefinition& meter, bool selected, std::uint8_t a) {
    return a == meter.primary || a == kBroadcast || a == kTestAddress ||
           (a == kSelectedAddress && selected);
}

bool Answers(std::uint8_t a) {
    return a != kBroadcast;
}

// Digit 0..7 of the identification number, as a nibble; a number given shorter than 8
// digits counts as padded with leading zeros, anything but a hex digit as 0.
int IdNibble(const std::string& id, std::size_t digit) {
    const std::size_t pad = id.size() < 8 ? 8 - id.size() : 0;
    if (digit < pad) return 0;
    const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(id[digit - pad])));
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

// Identification number (nibble F open), manufacturer FFFFh, version FFh and medium
// FFh open; the data part starts with the identification number, least significant first.
// A meter may refuse open digits or an open manufacturer.
bool SelectionMatches(const MeterDefinition& meter, const ms::Bytes& frame) {
    const std::uint8_t* d = frame.data() + 7;
    for (std::size_t digit = 0; digit < 8; ++digit) {
        const std::uint8_t byte = d[3 - digit / 2];
        const int nibble = digit % 2 == 0 ? byte >> 4 : byte & 0x0F;
        if (nibble == 0x0F && meter.selectFullIdOnly && IdNibble(meter.id, digit) != 0x0F)
            return false;
        if (nibble != 0x0F && nibble != IdNibble(meter.id, digit)) return false;
    }
    const std::uint16_t man = static_cast<std::uint16_t>(d[4] | (d[5] << 8));
    if (man == 0xFFFF && meter.selectNeedsManufacturer) return false;
    if (man != 0xFFFF && man != meter.manufacturer) return false;
    if (d[6] != 0xFF && d[6] != meter.version) return false;
    if (d[7] != 0xFF && d[7] != meter.medium) return false;
    return true;
}

std::string IdFromBcd(const std::uint8_t* bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string id;
    for (int i = 3; i >= 0; --i) {
        id += digits[bytes[i] >> 4];
        id += digits[bytes[i] & 0x0F];
    }
    return id;
}

// Records of a SND_UD with CI 51h that change the slave's own address fields.
void ApplyDataSend(MeterDefinition& meter, const ms::Bytes& frame) {
    const std::size_t end = frame.size() - 2;
    std::size_t i = 7;
    while (i + 2 < end) {
        const std::uint8_t dif = frame[i], vif = frame[i + 1];
        if (dif == 0x01 && vif == 0x7A && i + 2 < end) {
            if (frame[i + 2] <= 250) meter.primary = frame[i + 2];
            i += 3;
        } else if (dif == 0x0C && vif == 0x79 && i + 5 < end) {
            meter.id = IdFromBcd(&frame[i + 2]);
            i += 6;
        } else if (dif == 0x07 && vif == 0x79 && i + 9 < end) {
            // Identification number, manufacturer, version and medium as one 8-byte
            // record; FFh bytes (FFFFh for the manufacturer) leave a field as it is.
            meter.id = IdFromBcd(&frame[i + 2]);
            const auto man = static_cast<std::uint16_t>(frame[i + 6] | (frame[i + 7] << 8));
            if (man != 0xFFFF) meter.manufacturer = man;
            if (frame[i + 8] != 0xFF) meter.version = frame[i + 8];
            if (frame[i + 9] != 0xFF) meter.medium = frame[i + 9];
            i += 10;
        } else {
            break;  // records the meter does not take are acknowledged and ignored
        }
    }
}

// Whether a frame wakes a meter that waits for SND_NKE or an application reset; only
// such a frame is heard while it sleeps.
bool Wakes(const MeterDefinition& meter, bool selected, const ms::Bytes& frame) {
    const bool sndNke = frame.size() == 5 && frame[0] == 0x10 && frame[1] == 0x40 &&
                        Checksum(frame.data() + 1, 2) == frame[3] &&
                        Addressed(meter, selected, frame[2]);
    const bool appReset = IsLongFrame(frame) && frame[1] >= 3 && (frame[4] & 0xCF) == 0x43 &&
                          frame[6] == 0x50 && Addressed(meter, selected, frame[5]);
    switch (meter.wake) {
        case Wake::SndNke:
            return sndNke;
        case Wake::AppReset:
            return appReset;
        case Wake::Either:
            return sndNke || appReset;
        case Wake::Always:
            break;
    }
    return true;
}

bool Hits(AnswerKinds kinds, bool data) {
    return kinds == AnswerKinds::All || (kinds == AnswerKinds::Data) == data;
}

// Nanoseconds of n bit times at the given rate.
std::int64_t BitsNs(std::int64_t bits, int rate) {
    return (bits * 1000000000LL + rate / 2) / rate;
}

std::int64_t TimeNs(const BusTime& t, int rate) {
    return BitsNs(t.bits, rate) + t.ms * 1000000LL;
}

constexpr int kMinReactionBits = 11;
constexpr int kMaxReactionBits = 330;
constexpr int kMaxReactionMs = 50;
constexpr int kStaggerBits = 2;
constexpr int kStaggerSteps = (kMaxReactionBits - kMinReactionBits) / kStaggerBits;

// The next number of a Park-Miller generator (the same on every platform).
std::uint32_t NextRandom(std::uint32_t x) {
    return static_cast<std::uint32_t>((static_cast<std::uint64_t>(x) * 48271u) % 2147483647u);
}

}  // namespace

ms::Bytes SlaveBus::BuildRspUd(const MeterDefinition& meter, std::size_t index, std::uint8_t access) {
    const bool more = index + 1 < meter.telegrams.size();
    auto records = RecordPart(meter.telegrams.at(index));
    records.resize(std::min(records.size(), kMaxRecordBytes - (more ? 1 : 0)));  // L stays <= 255
    ms::Bytes f = {0x68, 0, 0, 0x68, 0x08, static_cast<std::uint8_t>(meter.primary), 0x72};
    for (int byte = 0; byte < 4; ++byte) {
        // byte 0 holds digits 7 and 8, byte 3 digits 1 and 2
        const std::size_t digit = static_cast<std::size_t>(6 - 2 * byte);
        f.push_back(static_cast<std::uint8_t>((IdNibble(meter.id, digit) << 4) |
                                              IdNibble(meter.id, digit + 1)));
    }
    f.push_back(static_cast<std::uint8_t>(meter.manufacturer & 0xFF));
    f.push_back(static_cast<std::uint8_t>(meter.manufacturer >> 8));
    f.insert(f.end(), {meter.version, meter.medium, access, meter.status, 0x00, 0x00});
    f.insert(f.end(), records.begin(), records.end());
    if (more) f.push_back(kMoreFollows);
    const auto length = static_cast<std::uint8_t>(f.size() - 4);
    f[1] = f[2] = length;
    f.push_back(Checksum(f.data() + 4, length));
    f.push_back(0x16);
    return f;
}

SlaveBus::Reply SlaveBus::dataAnswer(MeterDefinition& meter, State& state, std::uint8_t c) {
    const bool fcv = (c & 0x10) != 0;
    const int fcb = (c & 0x20) ? 1 : 0;
    if (state.lastFcb < 0) {
        state.current = 0;
        ++state.access;
    } else if (fcv && fcb != state.lastFcb) {
        state.current = (state.current + 1) % meter.telegrams.size();
        ++state.access;
    }
    if (fcv)
        state.lastFcb = fcb;
    else if (state.lastFcb < 0)
        state.lastFcb = 1;
    if (meter.sleepsAfterRead && meter.wake != Wake::Always) state.awake = false;
    Reply reply{{kAck}, 0, true};
    if (meter.dataReply == DataReply::RspUd) {
        reply.bytes = BuildRspUd(meter, state.current, state.access);
        if (state.current == 0 && !meter.variations.empty())
            ApplyVariations(meter.variations, static_cast<double>(nowMs_) / 1000.0, reply.bytes);
        if (meter.security != 0 && meter.key)
            reply.bytes = EncryptRspUd(reply.bytes, meter.security, *meter.key, ++state.counter);
    } else if (meter.dataReply == DataReply::HeaderOnly) {
        MeterDefinition bare = meter;
        bare.telegrams = {ms::Bytes{}};
        reply.bytes = BuildRspUd(bare, 0, state.access);
    }
    if (reply.bytes.size() > 1) {
        if (meter.fault == Fault::BadChecksum) reply.bytes[reply.bytes.size() - 2] ^= 0x5A;
        reply.bytes[1] = reply.bytes[2] =
            static_cast<std::uint8_t>(reply.bytes[1] + meter.lengthError);
    }
    if (meter.fault == Fault::Late) reply.extraUs = meter.lateMs * 1000LL;
    return reply;
}

std::optional<SlaveBus::Reply> SlaveBus::answerShort(MeterDefinition& meter, State& state, std::uint8_t c,
                                                     std::uint8_t a) {
    if (!Addressed(meter, state.selected, a)) return std::nullopt;
    if (c == 0x40) {  // SND_NKE: link reset
        state.lastFcb = -1;
        if (a == kSelectedAddress) state.selected = false;
        if (!Answers(a)) return std::nullopt;
        return Reply{{kAck}, 0, false};
    }
    if ((c & 0xCF) == 0x4B) {  // REQ_UD2
        if (!Answers(a)) return std::nullopt;
        return dataAnswer(meter, state, c);
    }
    if ((c & 0xCF) == 0x4A) {  // REQ_UD1: no class 1 data
        if (!Answers(a)) return std::nullopt;
        return Reply{{kAck}, 0, false};
    }
    return std::nullopt;
}

std::optional<SlaveBus::Reply> SlaveBus::answerLong(MeterDefinition& meter, State& state,
                                                    const ms::Bytes& frame) {
    const std::uint8_t c = frame[4], a = frame[5], ci = frame[6];
    if ((c & 0xCF) != 0x43) return std::nullopt;  // only SND_UD is a master's long frame
    if (ci == 0x52 || ci == 0x56) {               // selection by secondary address
        if (a != kSelectedAddress || frame.size() < 7 + 8 + 2) return std::nullopt;
        state.selected = SelectionMatches(meter, frame);
        if (!state.selected) return std::nullopt;
        return Reply{{kAck}, 0, false};
    }
    if (!Addressed(meter, state.selected, a)) return std::nullopt;
    const bool command = ci == 0x50 || ci == 0x51 || (ci >= 0xB8 && ci <= 0xBF);
    if (command && meter.commands == CommandReply::Ignore) return std::nullopt;
    if (ci == 0x50) {  // application reset
        state.lastFcb = -1;
    } else if (ci == 0x51) {
        ApplyDataSend(meter, frame);
    } else if (const ms::BaudRow* row = ms::FindRow(ms::kBaudRows, &ms::BaudRow::ci, ci)) {
        meter.baud = row->code;  // new baud rate, after the acknowledge
    }
    if (!Answers(a) || (command && meter.commands == CommandReply::Silent)) return std::nullopt;
    return Reply{{kAck}, 0, false};
}

std::optional<SlaveBus::Reply> SlaveBus::answerOf(MeterDefinition& meter, State& state,
                                                  const ms::Bytes& frame) {
    if (meter.wake != Wake::Always && !state.awake) {
        if (!Wakes(meter, state.selected, frame)) return std::nullopt;
        state.awake = true;
    }
    if (frame.size() == 5 && frame[0] == 0x10 && frame[4] == 0x16) {
        if (Checksum(frame.data() + 1, 2) != frame[3]) return std::nullopt;
        return answerShort(meter, state, frame[1], frame[2]);
    }
    if (IsLongFrame(frame) && frame[1] >= 3) return answerLong(meter, state, frame);
    return std::nullopt;  // single characters and broken frames are not for a slave
}

std::vector<std::int64_t> SlaveBus::placeOnWire(const MeterDefinition& meter, State& state,
                                                std::size_t index, const Reply& reply,
                                                int rate) const {
    std::int64_t reactionNs = 0;
    switch (meter.reaction) {
        case Reaction::Staggered: {
            // EN 13757-2: at least 11 bit times of line idle before the answer. Meters
            // further down the list come a little later, so that by default no two of
            // them answer in step.
            const auto step = static_cast<std::int64_t>(index % kStaggerSteps);
            reactionNs = BitsNs(kMinReactionBits + kStaggerBits * step, rate) + 2000000;
            break;
        }
        case Reaction::Fixed:
            reactionNs = TimeNs(meter.reactionTime, rate);
            break;
        case Reaction::Spread: {
            if (state.random == 0) state.random = meter.reactionSeed % 2147483647u;
            if (state.random == 0) state.random = 1;
            state.random = NextRandom(state.random);
            const std::int64_t least = BitsNs(kMinReactionBits, rate);
            const std::int64_t most = TimeNs({kMaxReactionBits, kMaxReactionMs}, rate);
            reactionNs = least + static_cast<std::int64_t>(
                                     static_cast<double>(most - least) *
                                     (static_cast<double>(state.random - 1) / 2147483646.0));
            break;
        }
    }
    reactionNs += meter.delayMs * 1000000LL + reply.extraUs * 1000;
    const std::int64_t gapNs = TimeNs(meter.gap, rate);
    std::vector<std::int64_t> starts;
    std::int64_t t = reactionNs;
    for (std::size_t i = 0; i < reply.bytes.size(); ++i) {
        starts.push_back(t);
        t += BitsNs(kBitsPerByte, rate);
        if (meter.gapAfter < 0 || static_cast<std::size_t>(meter.gapAfter) == i + 1) t += gapNs;
    }
    return starts;
}

std::optional<BusAnswer> SlaveBus::handle(const ms::Bytes& frame, ms::Combination setting,
                                          bool parityHeard) {
    states_.resize(model_.slaves.size());
    const int rate = RateOfBaudCode(setting.baud);
    if (rate == 0) return std::nullopt;
    std::vector<Talker> talkers;
    for (std::size_t i = 0; i < model_.slaves.size(); ++i) {
        auto& meter = model_.slaves[i];
        if (meter.baud != setting.baud || (parityHeard && meter.parity != setting.parity) ||
            meter.telegrams.empty())
            continue;
        auto reply = answerOf(meter, states_[i], frame);
        if (!reply || meter.fault == Fault::Silent) continue;
        const double second = static_cast<double>(nowMs_) / 1000.0;
        if (meter.outageTo >= 0 && second >= meter.outageFrom && second < meter.outageTo) continue;
        auto& bytes = reply->bytes;
        if (meter.truncate > 0 && Hits(meter.truncateOn, reply->data) &&
            bytes.size() > static_cast<std::size_t>(meter.truncate))
            bytes.resize(static_cast<std::size_t>(meter.truncate));
        if (Hits(meter.noiseOn, reply->data)) {
            bytes.insert(bytes.begin(), meter.noiseBefore.begin(), meter.noiseBefore.end());
            bytes.insert(bytes.end(), meter.noiseAfter.begin(), meter.noiseAfter.end());
        }
        if (bytes.empty()) continue;
        Talker talker;
        talker.startNs = placeOnWire(meter, states_[i], i, *reply, rate);
        talker.bytes = std::move(bytes);
        talkers.push_back(std::move(talker));
    }
    if (talkers.empty()) return std::nullopt;
    BusAnswer answer;
    for (const auto& heard : HearLine(talkers, rate, setting.parity)) {
        answer.bytes.push_back(heard.value);
        answer.completeUs.push_back((heard.completeNs + 999) / 1000);
    }
    if (answer.bytes.empty()) return std::nullopt;
    return answer;
}

}  // namespace sim
