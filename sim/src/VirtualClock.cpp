#include "sim/VirtualClock.h"

namespace sim {

void VirtualClock::advance(std::int64_t ms) {
    const std::int64_t target = now_ + (ms > 0 ? ms : 0);
    while (!events_.empty()) {
        auto first = events_.begin();
        if (first->first.first > target) break;
        if (first->first.first > now_) now_ = first->first.first;
        auto fn = std::move(first->second);
        events_.erase(first);
        fn();
    }
    now_ = target;
}

void VirtualClock::schedule(std::int64_t atMs, std::function<void()> fn) {
    events_.emplace(std::make_pair(atMs, sequence_++), std::move(fn));
}

}  // namespace sim
