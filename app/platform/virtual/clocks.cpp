/*
 * Gives two clocks one interface: real monotonic time, and a mutex-guarded time that moves only
 * when advanced.
 */
#include "platform/virtual/clocks.h"

#include <thread>

namespace quintava::platform {

Clock::TimePoint SteadyClock::now() { return std::chrono::steady_clock::now(); }

void SteadyClock::sleep_for(Duration duration) { std::this_thread::sleep_for(duration); }

Clock::TimePoint ManualClock::now() {
  std::lock_guard guard(lock_);
  return time_;
}

// Returns without waiting; the sleep is only a step of the stored time.
void ManualClock::sleep_for(Duration duration) { advance(duration); }

void ManualClock::advance(Duration duration) {
  std::lock_guard guard(lock_);
  time_ += duration;
}

}  // namespace quintava::platform
