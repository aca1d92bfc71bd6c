#pragma once
// Cuts the bytes heard on a serial link into M-Bus frames by their structure: E5h alone,
// the short frame (10h, five bytes) and the long frame (68h L L 68h, L + 6 bytes). At low
// rates no silence tells a request from its answer (at 2400 bps a byte takes 4.6 ms, the
// fastest answer starts about 6.6 ms after the request), so silence is used only for
// bytes that fit no frame, and to give up on a frame that stopped half-way.
#include <cstdint>
#include <optional>

#include "bus/Link.h"

namespace ms::cli {

// A frame that stops arriving is cut after at least this much silence.
inline constexpr int kBrokenFrameSilenceMs = 100;
// Bytes that fit no frame are cut after this many at the latest (the longest long frame).
inline constexpr std::size_t kLongestPiece = 261;

class FrameCutter {
  public:
    void feed(const std::uint8_t* data, std::size_t count);
    // The next piece to show: a whole frame; bytes that fit no frame, once `silentMs`
    // (how long the line has been quiet) reaches gapMs or a whole frame follows them; or
    // a frame that stopped half-way, after the longer silence.
    std::optional<Bytes> next(std::int64_t silentMs, int gapMs);
    bool empty() const { return buffer_.empty(); }

  private:
    Bytes take(std::size_t count);
    Bytes buffer_;
};

}  // namespace ms::cli
