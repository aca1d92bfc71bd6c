#pragma once
#include <cstdint>

namespace ms {

// Milliseconds since some fixed start, and a pause. The program uses the steady clock;
// in-process tests use a virtual clock whose sleep only advances time.
class Clock {
public:
    virtual ~Clock() = default;
    virtual std::int64_t nowMs() = 0;
    virtual void sleepMs(int ms) = 0;
};

}  // namespace ms
