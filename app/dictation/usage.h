#pragma once
// The usage milestones that a finished dictation reaches.
#include <cstddef>
#include <optional>
#include <string_view>

#include "records/settings.h"

namespace quintava {

// The milestone of a dictation by the number of history entries stored before it: the first
// ever is "first_dictation", the tenth "dictation_10"; nothing for any other.
std::optional<std::string_view> dictation_milestone(std::size_t stored_before);

// Records the dictation's milestone and the day of use with the insights service.
void record_dictation_usage(std::size_t stored_before, const Settings& settings);

}  // namespace quintava
