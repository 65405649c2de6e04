#pragma once
// A manual clock for tests: its sleeps advance its time at once, so waits and thresholds are checked
// without real sleeping.
#include <mutex>

#include "platform/clock.h"

namespace quintava::platform {

class ManualClock : public Clock {
 public:
  TimePoint now() override;
  // Advances the time by `duration` and returns at once.
  void sleep_for(Duration duration) override;
  void advance(Duration duration);

 private:
  std::mutex lock_;
  TimePoint time_ = TimePoint{} + std::chrono::hours(1);
};

}  // namespace quintava::platform
