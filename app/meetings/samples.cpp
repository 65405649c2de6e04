/*
 * Stateless helpers that turn times into indices, measure loudness and sort samples.
 */
#include "meetings/samples.h"

#include <algorithm>
#include <cmath>

namespace quintava {

std::size_t sample_index(double seconds) {
  const double index = std::floor(seconds * static_cast<double>(kMeetingRate));
  if (!(index > 0)) return 0;
  // Casting a double beyond the range of `size_t` is undefined, so huge times, infinity included,
  // give the largest index instead.
  if (index >= 1.8e19) return static_cast<std::size_t>(-1);
  return static_cast<std::size_t>(index);
}

float rms(std::span<const float> samples) {
  if (samples.empty()) return 0;
  float sum = 0;
  for (float s : samples) sum += s * s;
  return std::sqrt(sum / static_cast<float>(samples.size()));
}

void sort_values(std::vector<float>& values) {
  std::ranges::stable_sort(values, [](float a, float b) { return a < b || (!std::isnan(a) && std::isnan(b)); });
}

}  // namespace quintava
