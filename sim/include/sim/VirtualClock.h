#pragma once
// A clock whose time moves only when someone sleeps or advances it. Events scheduled
// on it run at their own time, in time order, while time passes over them.
#include <cstdint>
#include <functional>
#include <map>
#include <utility>

#include "bus/Clock.h"

namespace sim {

class VirtualClock : public ms::Clock {
  public:
    std::int64_t nowMs() override { return now_; }
    void sleepMs(int ms) override { advance(ms); }

    // Moves time forward by ms (negative counts as 0), running every event that falls
    // due on the way; events scheduled by a running event are honoured too.
    void advance(std::int64_t ms);
    // Runs the events that are due now without moving time.
    void runDue() { advance(0); }

    // Schedules fn at atMs; a time in the past runs at the next advance or runDue.
    // Events with the same time run in the order they were scheduled.
    void schedule(std::int64_t atMs, std::function<void()> fn);

    std::size_t pendingEvents() const { return events_.size(); }

  private:
    std::int64_t now_ = 0;
    std::uint64_t sequence_ = 0;
    std::map<std::pair<std::int64_t, std::uint64_t>, std::function<void()>> events_;
};

}  // namespace sim
