/*
 * Asks the platform layer for the physical core count and derives the decoder's thread count from
 * it.
 */
#include "speech/cpu_cores.h"

#include <algorithm>
#include <thread>

#include "platform/platform.h"
#include "platform/processor.h"

namespace quintava {

std::optional<unsigned> physical_core_count() { return platform::current().processor->physical_core_count(); }

int decoder_thread_count() {
  unsigned n = physical_core_count().value_or(std::thread::hardware_concurrency());
  // hardware_concurrency may answer 0, which the lower bound lifts to 1; 16 cores give 8.
  return static_cast<int>(std::clamp(n, 1u, 8u));
}

}  // namespace quintava
