#pragma once
// The monotonic clock and the sleeper. Code that measures thresholds or waits fixed times reads and
// sleeps through this service, so tests can replace it with a clock that advances without sleeping.
#include <chrono>

namespace quintava::platform {

class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::steady_clock::duration;

  virtual ~Clock() = default;
  // The current monotonic instant.
  virtual TimePoint now() = 0;
  // Blocks the calling thread for `duration`.
  virtual void sleep_for(Duration duration) = 0;
};

}  // namespace quintava::platform
