/*
 * Keeps a time that moves only when a caller sleeps or advances it, under one lock.
 */
#include "platform/virtual/manual_clock.h"

namespace quintava::platform {

Clock::TimePoint ManualClock::now() {
  std::lock_guard guard(lock_);
  return time_;
}

void ManualClock::sleep_for(Duration duration) { advance(duration); }

void ManualClock::advance(Duration duration) {
  std::lock_guard guard(lock_);
  time_ += duration;
}

}  // namespace quintava::platform
