#pragma once
// The processor counts that decide how many threads heavy work uses.
#include <optional>

namespace quintava {

// The number of physical processor cores, or nothing when the system does not tell.
std::optional<unsigned> physical_core_count();

// Threads for the offline speech decoder: the physical cores, at most 8; without a core count
// the logical processors, at most 8; never fewer than 1.
int decoder_thread_count();

}  // namespace quintava
