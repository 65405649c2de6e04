#pragma once
// The machine's monotonic clock: std::chrono::steady_clock, and sleeps of the calling thread.
#include "platform/clock.h"

namespace quintava::platform {

class SteadyClock : public Clock {
 public:
  TimePoint now() override;
  void sleep_for(Duration duration) override;
};

}  // namespace quintava::platform
