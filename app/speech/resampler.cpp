#include "speech/resampler.h"

namespace quintava {

void resample(Resampler& r, std::span<const float> mono, std::vector<float>& out) {
  const auto n = static_cast<std::int64_t>(mono.size());
  if (n == 0 || r.rate == 0) return;  // a rate of 0 would never move on
  constexpr std::int64_t whole = kCaptureRate;
  // Frame `i` of the buffer, -1 being the kept one.
  auto frame = [&](std::int64_t i) { return i < 0 ? r.last : mono[static_cast<std::size_t>(i)]; };
  std::int64_t position = r.position;
  for (;;) {
    const std::int64_t i = (position + whole) / whole - 1;  // rounded down; the position is above -16000
    const std::int64_t fraction = position - i * whole;
    if (fraction == 0) {
      if (i >= n) break;
      out.push_back(frame(i));
    } else {
      if (i + 1 >= n) break;
      const auto f = static_cast<float>(static_cast<double>(fraction) / static_cast<double>(whole));
      out.push_back((1 - f) * frame(i) + f * frame(i + 1));
    }
    position += r.rate;
  }
  r.position = position - n * whole;
  r.last = mono.back();
}

}  // namespace quintava
