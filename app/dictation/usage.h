#pragma once
// The usage milestones that a finished dictation reaches. They are recorded by the insights
// service, which start-up hands to the dictation state (`DictationState::record_usage`).
#include <cstddef>
#include <optional>
#include <string_view>

namespace quintava {

// The milestone of a dictation by the number of history entries stored before it: the first
// ever is "first_dictation", the tenth "dictation_10"; nothing for any other.
std::optional<std::string_view> dictation_milestone(std::size_t stored_before);

}  // namespace quintava
