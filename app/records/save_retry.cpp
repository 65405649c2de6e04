#include "records/save_retry.h"

#include <chrono>

#include "common/fatal.h"
#include "platform/clock.h"
#include "platform/platform.h"

namespace quintava {

namespace {

constexpr auto kRetryPause = std::chrono::seconds(30);

}  // namespace

void SaveRetry::schedule() {
  {
    std::lock_guard guard(lock_);
    again_ = true;
    if (running_) return;
    running_ = true;
  }
  spawn_detached([this] { retry(); });
}

void SaveRetry::retry() {
  const std::shared_ptr<platform::Clock> clock = platform::current().clock;
  for (;;) {
    clock->sleep_for(kRetryPause);
    {
      std::lock_guard guard(lock_);
      again_ = false;
    }
    const bool stored = attempt_();
    std::lock_guard guard(lock_);
    // A failure that came during the attempt may have left something the attempt did not see.
    if (stored && !again_) {
      running_ = false;
      return;
    }
  }
}

}  // namespace quintava
