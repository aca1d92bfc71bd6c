#include "MasterEngine.h"

#include <cstring>
#include <utility>

#include "Wire.h"

namespace sim {
namespace {

// A gap this long between bytes from the PC ends an unfinished frame.
constexpr std::int64_t kInputGapUs = 50000;
constexpr std::int64_t kCommandAnswerUs = 5000;

bool StartsWith(const std::uint8_t* data, std::size_t count, const char* text) {
    const std::size_t n = std::strlen(text);
    return count >= n && std::memcmp(data, text, n) == 0;
}

// Length of the M-Bus frame that starts the buffer: 0 when more bytes are needed, -1
// when the first byte starts no frame.
long FrameLength(const ms::Bytes& b) {
    switch (b[0]) {
        case 0xE5:
            return 1;
        case 0x10:
            return b.size() >= 5 ? 5 : 0;
        case 0x68:
            if (b.size() < 4) return 0;
            if (b[1] != b[2] || b[3] != 0x68) return -1;
            return b.size() >= b[1] + 6u ? b[1] + 6 : 0;
        default:
            return -1;
    }
}

// As FrameLength, with the hardware's initialisation command as a unit too.
long UnitLength(const ms::Bytes& b) {
    if (b[0] != 0xA5) return FrameLength(b);
    if (b.size() >= 2 && b[1] != 0x5A) return -1;
    if (b.size() >= 3 && b[2] != 0x84) return -1;
    return b.size() >= 6 ? 6 : 0;
}

}  // namespace

ms::Combination MasterEngine::busSetting(std::int64_t nowUs) const {
    return nowUs >= nextSettingUs_ ? nextSetting_ : setting_;
}

void MasterEngine::changeSetting(std::int64_t nowUs, ms::Combination setting) {
    const int delayMs = bus_.master.settingDelayMs;
    setting_ = delayMs > 0 ? busSetting(nowUs) : setting;
    nextSetting_ = setting;
    nextSettingUs_ = delayMs > 0 ? nowUs + delayMs * 1000LL : 0;
}

// The frame goes out on the bus at atUs (in force: the setting of that moment) once it
// has crossed the link, linkUs after the input was handed in.
std::vector<Output> MasterEngine::toBus(const ms::Bytes& frame, std::int64_t atUs,
                                        std::int64_t linkUs, bool serial) {
    return answersOnLine(frame, busSetting(atUs + linkUs), true, linkUs, serial);
}

// The frame's first byte goes on the line startUs after the input was handed in.
std::vector<Output> MasterEngine::answersOnLine(const ms::Bytes& frame, ms::Combination setting,
                                                bool parityHeard, std::int64_t startUs,
                                                bool serial) {
    const int rate = RateOfBaudCode(setting.baud);
    auto answer = slaves_.handle(frame, setting, parityHeard);
    if (!answer || rate == 0) return {};
    const std::int64_t requestUs = static_cast<std::int64_t>(frame.size()) * ByteTimeUs(rate);
    Output out;
    out.bytes = std::move(answer->bytes);
    for (const auto us : answer->completeUs) out.byteUs.push_back(startUs + requestUs + us);
    out.delayUs = out.byteUs.back();
    if (!serial) out.byteUs.clear();
    return {std::move(out)};
}

std::vector<Output> MasterEngine::transparentInput(TransparentLink& link, std::int64_t nowUs,
                                                   const std::uint8_t* data, std::size_t count,
                                                   const LineSetting& line,
                                                   std::vector<ms::Bytes>& received) {
    slaves_.setNowMs(nowUs / 1000);
    if (!link.pending.empty() && nowUs - link.lastInputUs > link.gapUs) {
        received.push_back(link.pending);
        link.pending.clear();
    }
    link.lastInputUs = nowUs;
    // Bytes held from earlier inputs went on the line before this input's.
    const auto held = static_cast<std::int64_t>(link.pending.size());
    link.pending.insert(link.pending.end(), data, data + count);
    const int rate = line.combination ? RateOfBaudCode(line.combination->baud) : 0;
    std::vector<Output> outputs;
    std::int64_t consumed = 0;
    ms::Bytes noise;
    while (!link.pending.empty()) {
        const long length = FrameLength(link.pending);
        if (length == 0) break;
        if (length < 0) {
            noise.push_back(link.pending.front());
            link.pending.erase(link.pending.begin());
            ++consumed;
            continue;
        }
        if (!noise.empty()) received.push_back(std::exchange(noise, {}));
        ms::Bytes frame(link.pending.begin(), link.pending.begin() + length);
        link.pending.erase(link.pending.begin(), link.pending.begin() + length);
        consumed += length;
        received.push_back(frame);
        if (rate == 0) continue;
        // The frame's last byte is on the line once this input's bytes up to it are.
        const std::int64_t startUs = (consumed - held - length) * ByteTimeUs(rate);
        for (auto& out : answersOnLine(frame, *line.combination, line.parityHeard, startUs, true))
            outputs.push_back(std::move(out));
    }
    if (!noise.empty()) received.push_back(std::move(noise));
    return outputs;
}

std::vector<Output> MasterEngine::serialInput(std::int64_t nowUs, const std::uint8_t* data,
                                              std::size_t count, std::vector<ms::Bytes>& received) {
    slaves_.setNowMs(nowUs / 1000);
    if (!pending_.empty() && nowUs - lastInputUs_ > kInputGapUs) {
        received.push_back(pending_);
        pending_.clear();
    }
    lastInputUs_ = nowUs;
    pending_.insert(pending_.end(), data, data + count);
    std::vector<Output> outputs;
    std::size_t consumed = 0;
    ms::Bytes noise;
    while (!pending_.empty()) {
        const long length = UnitLength(pending_);
        if (length == 0) break;
        if (length < 0) {
            noise.push_back(pending_.front());
            pending_.erase(pending_.begin());
            continue;
        }
        if (!noise.empty()) received.push_back(std::exchange(noise, {}));
        ms::Bytes unit(pending_.begin(), pending_.begin() + length);
        pending_.erase(pending_.begin(), pending_.begin() + length);
        consumed += static_cast<std::size_t>(length);
        received.push_back(unit);
        // The unit is complete once its last byte has crossed the link.
        const std::int64_t linkUs = static_cast<std::int64_t>(consumed) * ByteTimeUs(kLinkBaud);
        if (unit[0] == 0xA5) {
            const ms::BaudRow* baud = ms::FindRow(ms::kBaudRows, &ms::BaudRow::comIndex, unit[3]);
            const ms::ParityRow* parity = ms::FindRow(ms::kParityRows, &ms::ParityRow::comByte, unit[4]);
            if (Checksum(unit.data(), 5) == unit[5] && baud && parity)
                changeSetting(nowUs, {baud->code, parity->code});
            continue;
        }
        for (auto& out : toBus(unit, nowUs, linkUs, true)) outputs.push_back(std::move(out));
    }
    if (!noise.empty()) received.push_back(std::move(noise));
    return outputs;
}

bool MasterEngine::takeUdpCommand(std::int64_t nowUs, const std::uint8_t* data, std::size_t count) {
    const bool master = StartsWith(data, count, "Korvex_S_M=");
    if (master || StartsWith(data, count, "Korvex_S_S=")) {
        if (count != 17 || data[15] != ',') return false;
        const long rate =
            (long{data[11]} << 24) | (long{data[12]} << 16) | (long{data[13]} << 8) | data[14];
        auto code = BaudCodeForRate(rate);
        const ms::ParityRow* parity = ms::FindRow(ms::kParityRows, &ms::ParityRow::udpByte, data[16]);
        if (!code || !parity) return false;
        if (master)
            changeSetting(nowUs, {*code, parity->code});
        else
            listenerSetting_ = {*code, parity->code};
        return true;
    }
    if (StartsWith(data, count, "Korvex_F_M=")) {
        if (count != 12 || (data[11] != '1' && data[11] != '3')) return false;
        function_ = static_cast<MasterFunction>(data[11]);
        return true;
    }
    return false;
}

std::vector<Output> MasterEngine::datagramInput(std::int64_t nowUs, const std::uint8_t* data,
                                                std::size_t count) {
    slaves_.setNowMs(nowUs / 1000);
    if (count == 0) return {};
    if (StartsWith(data, count, "Korvex_")) {
        if (!takeUdpCommand(nowUs, data, count)) return {};
        return {Output{kCommandAnswerUs, ms::Bytes{'D', 'o', 'n', 'e'}, {}}};
    }
    ms::Bytes frame(data, data + count);
    const long length = UnitLength(frame);
    if (length <= 0 || static_cast<std::size_t>(length) != count || frame[0] == 0xA5) return {};
    return toBus(frame, nowUs, 0, false);
}

}  // namespace sim
