#include "Line.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <iterator>
#include <utility>

namespace sim {
namespace {

constexpr int kBitsPerCharacter = 11;
using Interval = std::pair<std::int64_t, std::int64_t>;  // [from, to) with the line at 0

// Start of bit k of a character that starts at startNs.
std::int64_t BitEdge(std::int64_t startNs, int k, int rate) {
    return startNs + (static_cast<std::int64_t>(k) * 1000000000LL + rate / 2) / rate;
}

// The eleven bits of one character, start bit first.
std::array<bool, kBitsPerCharacter> CharacterBits(std::uint8_t byte, std::uint8_t parity) {
    std::array<bool, kBitsPerCharacter> bits{};
    bits[0] = false;
    for (int i = 0; i < 8; ++i) bits[static_cast<std::size_t>(1 + i)] = ((byte >> i) & 1) != 0;
    const bool odd = (std::popcount(byte) & 1) != 0;
    bits[9] = parity == 1 ? !odd : parity == 2 ? odd : true;
    bits[10] = true;
    return bits;
}

std::vector<Interval> LowIntervals(const std::vector<Talker>& talkers, int rate,
                                   std::uint8_t parity) {
    std::vector<Interval> low;
    for (const auto& t : talkers)
        for (std::size_t i = 0; i < t.bytes.size() && i < t.startNs.size(); ++i) {
            const auto bits = CharacterBits(t.bytes[i], parity);
            for (int k = 0; k < kBitsPerCharacter; ++k)
                if (!bits[static_cast<std::size_t>(k)])
                    low.emplace_back(BitEdge(t.startNs[i], k, rate),
                                     BitEdge(t.startNs[i], k + 1, rate));
        }
    std::sort(low.begin(), low.end());
    std::vector<Interval> merged;
    for (const auto& iv : low) {
        if (!merged.empty() && iv.first <= merged.back().second)
            merged.back().second = std::max(merged.back().second, iv.second);
        else
            merged.push_back(iv);
    }
    return merged;
}

}  // namespace

std::vector<HeardByte> HearLine(const std::vector<Talker>& talkers, int rate, std::uint8_t parity) {
    std::vector<HeardByte> heard;
    if (rate <= 0) return heard;
    const auto low = LowIntervals(talkers, rate, parity);
    auto lowAt = [&low](std::int64_t t) {
        auto it = std::upper_bound(low.begin(), low.end(), Interval{t, INT64_MAX});
        return it != low.begin() && std::prev(it)->second > t;
    };
    // The receiver waits for a falling edge once it is ready again: the start of an
    // interval at or after `ready` (intervals are apart, so each start is an edge).
    std::int64_t ready = INT64_MIN;
    for (const auto& [from, to] : low) {
        if (from < ready) continue;
        const std::int64_t halfBit = (500000000LL + rate / 2) / rate;
        if (!lowAt(from + halfBit)) continue;  // a glitch, not a start bit
        std::uint8_t value = 0;
        for (int i = 0; i < 8; ++i)
            if (!lowAt(BitEdge(from, 1 + i, rate) + halfBit))
                value |= static_cast<std::uint8_t>(1 << i);
        // Parity and framing errors are not the receiver's to judge here: the hardware
        // passes on what it read.
        heard.push_back({value, BitEdge(from, kBitsPerCharacter, rate)});
        // Ready again after the middle of the last stop bit it reads (8N1 or 8E1/8O1).
        ready = BitEdge(from, parity == 0 ? 9 : 10, rate) + halfBit;
    }
    return heard;
}

}  // namespace sim
