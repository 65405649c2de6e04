#include "speech/voice_activity.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quintava {
namespace {

constexpr float silent_rms = 0.0008f;

float rms_of(std::span<const float> samples) {
  float sum = 0;
  for (float x : samples) sum += x * x;
  return std::sqrt(sum / static_cast<float>(samples.size()));
}

// Dot product with four running sums so the loop does not wait on one accumulator.
float dot(const float* a, const float* b, std::size_t count) {
  float s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  std::size_t j = 0;
  for (; j + 4 <= count; j += 4) {
    s0 += a[j] * b[j];
    s1 += a[j + 1] * b[j + 1];
    s2 += a[j + 2] * b[j + 2];
    s3 += a[j + 3] * b[j + 3];
  }
  for (; j < count; ++j) s0 += a[j] * b[j];
  return (s0 + s1) + (s2 + s3);
}

float correlation_at(std::span<const float> x, const std::vector<double>& energy_prefix, std::size_t lag) {
  const std::size_t count = x.size() - lag;
  float c = dot(x.data(), x.data() + lag, count);
  // Energies of x[0..count) and x[lag..lag+count) from the prefix sums of squares.
  auto e0 = static_cast<float>(energy_prefix[count]);
  auto e1 = static_cast<float>(energy_prefix[lag + count] - energy_prefix[lag]);
  return c / std::max(std::sqrt(e0 * e1), 1e-9f);
}

// The value that would sit at `index` of an ascending sort. NaN counts as larger than every
// number, so it never stops the selection and only lands at the index when most values are NaN.
float nth_ascending(std::vector<float> values, std::size_t index) {
  auto less = [](float a, float b) { return a < b || (!std::isnan(a) && std::isnan(b)); };
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(index), values.end(), less);
  return values[index];
}

// Noise-derived thresholds never fall below their floors, even when the noise value is NaN.
float at_least(float floor, float value) { return std::max(floor, value); }

}  // namespace

FrameFeatures frame_pitch_features(std::span<const float> frame) {
  FrameFeatures out;
  out.rms = rms_of(frame);
  if (!(out.rms > silent_rms)) return out;
  std::vector<double> prefix(frame.size() + 1, 0.0);
  for (std::size_t j = 0; j < frame.size(); ++j) prefix[j + 1] = prefix[j] + double(frame[j]) * frame[j];
  float best = 0;
  auto consider = [&](std::size_t lag) {
    if (lag >= frame.size()) return;
    float r = correlation_at(frame, prefix, lag);
    if (r > best) best = r;
  };
  for (std::size_t lag = 40; lag <= 99; ++lag) consider(lag);
  for (std::size_t lag = 100; lag <= 228; lag += 2) consider(lag);
  out.voicing = best;
  return out;
}

std::vector<FrameFeatures> frame_features(std::span<const float> samples) {
  std::vector<FrameFeatures> out;
  out.reserve(samples.size() / voice_frame_size);
  for (std::size_t at = 0; at + voice_frame_size <= samples.size(); at += voice_frame_size)
    out.push_back(frame_pitch_features(samples.subspan(at, voice_frame_size)));
  return out;
}

void track_voice_activity(VoiceTracker& tracker, std::span<const float> samples) {
  tracker.pending.insert(tracker.pending.end(), samples.begin(), samples.end());
  std::size_t at = 0;
  for (; at + voice_frame_size <= tracker.pending.size(); at += voice_frame_size) {
    auto [rms, v] = frame_pitch_features(std::span<const float>(tracker.pending).subspan(at, voice_frame_size));
    // A frame holding a NaN or an infinite sample says nothing about the noise; it must not
    // poison the floor (two infinite frames in a row would make it NaN for good).
    bool measurable = std::isfinite(rms);
    if (!tracker.started && measurable) {
      tracker.started = true;
      tracker.noise_floor = rms;
    }
    if (measurable) {
      if (rms < tracker.noise_floor)
        tracker.noise_floor = rms;
      else
        tracker.noise_floor += 0.005f * (rms - tracker.noise_floor);
    }
    bool speech = measurable && rms > std::max(2.2f * tracker.noise_floor, 0.0035f) && v > 0.5f;
    if (speech) {
      tracker.speech_seconds += 0.032;
      tracker.voicing = std::min(0.4f * tracker.voicing + 0.6f * v, 1.0f);
      tracker.silence_seconds = 0;
    } else {
      tracker.voicing *= 0.82f;
      tracker.silence_seconds += 0.032;
    }
  }
  tracker.pending.erase(tracker.pending.begin(), tracker.pending.begin() + static_cast<std::ptrdiff_t>(at));
}

std::vector<float> frame_energies(std::span<const float> samples) {
  constexpr std::size_t size = 320;
  std::vector<float> out;
  out.reserve(samples.size() / size);
  for (std::size_t at = 0; at + size <= samples.size(); at += size) out.push_back(rms_of(samples.subspan(at, size)));
  return out;
}

std::vector<std::size_t> loud_frame_indices(std::span<const float> values, float threshold) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < values.size(); ++i)
    if (values[i] > threshold) out.push_back(i);
  return out;
}

SpeechBounds find_speech_bounds(std::span<const float> samples) {
  const std::size_t n = samples.size();
  if (n < 1600) return {};
  const std::size_t frames = n / 320;
  auto energies = frame_energies(samples);
  float threshold = at_least(0.0025f, 3.0f * nth_ascending(energies, n / 3200));
  auto loud = loud_frame_indices(energies, threshold);
  if (loud.empty()) return {};
  std::size_t first = loud.front(), last = loud.back();
  return {(first < 15 ? 0 : first - 15) * 320, std::min(last + 16, frames) * 320,
          static_cast<double>(loud.size()) * 0.02};
}

SpeechRegion find_speech_region(std::span<const float> samples) {
  const SpeechBounds bounds = find_speech_bounds(samples);
  SpeechRegion region;
  region.samples.assign(samples.begin() + static_cast<std::ptrdiff_t>(bounds.start),
                        samples.begin() + static_cast<std::ptrdiff_t>(bounds.end));
  region.speech_seconds = bounds.speech_seconds;
  return region;
}

namespace {

// A run of samples the shortened recording keeps: [from, from + count).
struct KeptRun {
  std::size_t from = 0;
  std::size_t count = 0;
};

// The runs of `samples` that the shortened recording is made of, in order. Every run starts at or
// after the end of the one before, so the runs can be gathered in place.
std::vector<KeptRun> kept_runs(std::span<const float> samples) {
  const std::size_t n = samples.size();
  if (n < 2560) return {{0, n}};
  const std::size_t frames = n / voice_frame_size;
  auto frame = [&](std::size_t i) { return samples.subspan(i * voice_frame_size, voice_frame_size); };
  std::vector<float> levels;
  levels.reserve(frames);
  for (std::size_t i = 0; i < frames; ++i) levels.push_back(rms_of(frame(i)));
  float noise = nth_ascending(levels, n / 5120);
  float loud = at_least(0.0025f, 3.0f * noise);
  float voiced = at_least(0.0035f, 2.2f * noise);
  // A frame is speech when it is loud, or above the voiced level and voiced. Its voicing (the
  // costly part: correlations over every pitch period) decides only between the two levels, so it
  // is computed for those frames alone; in a quiet recording the loud level is the lower one and
  // no frame needs it.
  std::vector<bool> speech(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    const float rms = levels[i];
    speech[i] = rms > loud || (rms > voiced && frame_pitch_features(frame(i)).voicing > 0.5f);
  }

  std::vector<KeptRun> runs;
  auto keep_frames = [&](std::size_t from, std::size_t count) {
    if (count == 0) return;
    const std::size_t at = from * voice_frame_size;
    if (!runs.empty() && runs.back().from + runs.back().count == at) {
      runs.back().count += count * voice_frame_size;
    } else {
      runs.push_back({at, count * voice_frame_size});
    }
  };
  std::size_t i = 0;
  while (i < frames) {
    if (speech[i]) {
      keep_frames(i, 1);
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < frames && !speech[end]) ++end;
    std::size_t run = end - i;
    std::size_t keep = run < 38 ? run : 15;
    keep_frames(i, keep / 2);
    keep_frames(end - (keep - keep / 2), keep - keep / 2);
    i = end;
  }
  runs.push_back({frames * voice_frame_size, n - frames * voice_frame_size});
  return runs;
}

}  // namespace

std::vector<float> shorten_pauses(std::span<const float> samples) {
  std::vector<float> out;
  const auto runs = kept_runs(samples);
  std::size_t total = 0;
  for (const auto& run : runs) total += run.count;
  out.reserve(total);
  for (const auto& run : runs) {
    const auto begin = samples.begin() + static_cast<std::ptrdiff_t>(run.from);
    out.insert(out.end(), begin, begin + static_cast<std::ptrdiff_t>(run.count));
  }
  return out;
}

void shorten_pauses_in_place(std::vector<float>& recording, std::size_t start, std::size_t end) {
  const auto runs = kept_runs(std::span<const float>(recording).subspan(start, end - start));
  // Each run moves to an index at or below its own; memmove handles the overlap.
  std::size_t to = 0;
  for (const auto& run : runs) {
    const std::size_t from = start + run.from;
    if (run.count > 0 && from != to) std::memmove(recording.data() + to, recording.data() + from, run.count * sizeof(float));
    to += run.count;
  }
  recording.resize(to);
}

}  // namespace quintava
