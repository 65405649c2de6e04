#pragma once
// Meeting audio: mono 32-bit float samples at 16,000 per second, and the small measures the
// meeting code takes of them.
#include <cstddef>
#include <span>
#include <vector>

namespace quintava {

inline constexpr std::size_t kMeetingRate = 16000;

// The sample index of a time: floor(seconds × 16,000), 0 for negative or not-a-number times.
std::size_t sample_index(double seconds);

// sqrt(sum of the squares, added in order in single precision, / the number of samples); 0 for
// no samples.
float rms(std::span<const float> samples);

// Sorts ascending; values that are not a number go after every number, so the order stays a
// strict weak order whatever the samples hold.
void sort_values(std::vector<float>& values);

}  // namespace quintava
