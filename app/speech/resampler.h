#pragma once
// Linear interpolation of a mono stream of any rate to 16 kHz, one buffer at a time. The result
// does not depend on how the stream is cut into buffers: the position of the next sample is kept as
// a whole number of 16000ths of an input frame (no rounding piles up, however long the stream), and
// the last frame of each buffer is kept for the samples that fall between it and the next buffer's
// first. After N frames in all, every sample whose position lies within them has been made:
// floor((N - 1) x 16000 / rate) + 1 samples.
#include <cstdint>
#include <span>
#include <vector>

namespace quintava {

inline constexpr std::uint32_t kCaptureRate = 16000;

struct Resampler {
  std::uint32_t rate = kCaptureRate;  // input frames per second, at least 1
  // Where the next sample lies, in 16000ths of a frame from the current buffer's first frame; from
  // -15999 on: between the kept frame and that first frame.
  std::int64_t position = 0;
  float last = 0;  // the previous buffer's last frame
};

// Appends the 16 kHz samples that `mono` completes to `out`.
void resample(Resampler& resampler, std::span<const float> mono, std::vector<float>& out);

}  // namespace quintava
