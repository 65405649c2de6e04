/*
 * Forwards both calls to the standard library; a sleep lasts at least the given duration, possibly
 * longer.
 */
#include "platform/machine/steady_clock.h"

#include <thread>

namespace quintava::platform {

Clock::TimePoint SteadyClock::now() { return std::chrono::steady_clock::now(); }

void SteadyClock::sleep_for(Duration duration) { std::this_thread::sleep_for(duration); }

}  // namespace quintava::platform
