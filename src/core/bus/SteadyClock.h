#pragma once
// The program's clock: the steady clock and a real sleep.
#include "bus/Clock.h"

namespace ms {

class SteadyClock : public Clock {
public:
    std::int64_t nowMs() override;
    void sleepMs(int ms) override;
};

}  // namespace ms
