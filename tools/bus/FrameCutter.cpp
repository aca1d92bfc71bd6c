#include "FrameCutter.h"

#include <algorithm>

namespace ms::cli {
namespace {

constexpr std::uint8_t kAck = 0xE5, kShortStart = 0x10, kLongStart = 0x68, kStop = 0x16;

enum class Shape { Whole, Incomplete, None };

std::uint8_t Sum(const Bytes& b, std::size_t from, std::size_t to) {
    unsigned sum = 0;
    for (std::size_t i = from; i < to; ++i) sum += b[i];
    return static_cast<std::uint8_t>(sum);
}

// What the bytes from `at` are: a whole frame (its length in `length`), the start of one,
// or nothing that fits. `strict` also asks for the check sum, where a frame is looked
// for among bytes that fit no frame.
Shape ShapeAt(const Bytes& b, std::size_t at, bool strict, std::size_t& length) {
    const std::size_t have = b.size() - at;
    if (have == 0) return Shape::Incomplete;
    const std::uint8_t start = b[at];
    if (start == kAck) {
        length = 1;
        return strict ? Shape::None : Shape::Whole;  // a lone E5h among noise proves nothing
    }
    if (start == kShortStart) {
        length = 5;
        if (have < 5) return Shape::Incomplete;
        if (b[at + 4] != kStop) return Shape::None;
        if (b[at + 3] != static_cast<std::uint8_t>(b[at + 1] + b[at + 2])) return Shape::None;
        return Shape::Whole;
    }
    if (start == kLongStart) {
        if (have < 4) return Shape::Incomplete;
        if (b[at + 1] != b[at + 2] || b[at + 3] != kLongStart || b[at + 1] < 3) return Shape::None;
        length = static_cast<std::size_t>(b[at + 1]) + 6;
        if (have < length) return Shape::Incomplete;
        if (b[at + length - 1] != kStop) return Shape::None;
        if (strict && b[at + length - 2] != Sum(b, at + 4, at + length - 2)) return Shape::None;
        return Shape::Whole;
    }
    return Shape::None;
}

}  // namespace

void FrameCutter::feed(const std::uint8_t* data, std::size_t count) {
    buffer_.insert(buffer_.end(), data, data + count);
}

Bytes FrameCutter::take(std::size_t count) {
    count = std::min(count, buffer_.size());
    Bytes piece(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(count));
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(count));
    return piece;
}

std::optional<Bytes> FrameCutter::next(std::int64_t silentMs, int gapMs) {
    if (buffer_.empty()) return std::nullopt;
    std::size_t length = 0;
    switch (ShapeAt(buffer_, 0, false, length)) {
        case Shape::Whole:
            return take(length);
        case Shape::Incomplete:
            if (silentMs >= std::max(gapMs, kBrokenFrameSilenceMs)) return take(buffer_.size());
            return std::nullopt;
        case Shape::None:
            break;
    }
    // Bytes that fit no frame (noise, a collision): they end where a whole frame with a
    // right check sum starts, at the gap, or at the longest frame's length.
    for (std::size_t at = 1; at < buffer_.size() && at < kLongestPiece; ++at) {
        std::size_t found = 0;
        if (ShapeAt(buffer_, at, true, found) == Shape::Whole) return take(at);
    }
    if (silentMs >= gapMs || buffer_.size() >= kLongestPiece) return take(kLongestPiece);
    return std::nullopt;
}

}  // namespace ms::cli
