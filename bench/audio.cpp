// Costs of the audio path: frame analysis, the capture data callback and pause shortening.
// The counter "cpu_per_audio_s" is the processing time per second of audio: the capture path's
// cost as a fraction of real time.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "speech/audio.h"
#include "speech/voice_activity.h"

namespace quintava {
namespace {

// Speech-like test signal at `rate`: voiced stretches with noise, separated by quiet gaps.
std::vector<float> speechlike(std::size_t frames, unsigned channels, double rate) {
  std::mt19937 gen(11);
  std::normal_distribution<float> hiss(0.0f, 0.002f);
  std::vector<float> out;
  out.reserve(frames * channels);
  for (std::size_t i = 0; i < frames; ++i) {
    double t = static_cast<double>(i) / rate;
    bool talking = std::fmod(t, 2.0) < 1.4;
    float voice = talking ? 0.2f * static_cast<float>(std::sin(2 * std::numbers::pi * 180 * t)) : 0.0f;
    for (unsigned c = 0; c < channels; ++c) out.push_back(voice + hiss(gen));
  }
  return out;
}

void audio_seconds_counter(benchmark::State& state, double seconds_per_iteration) {
  state.counters["cpu_per_audio_s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * seconds_per_iteration, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_FramePitchFeatures(benchmark::State& state) {
  auto signal = speechlike(512, 1, 16000);
  for (auto _ : state) benchmark::DoNotOptimize(frame_pitch_features(signal));
  audio_seconds_counter(state, 0.032);
}
BENCHMARK(BM_FramePitchFeatures);

void BM_CaptureCallback48kStereo10ms(benchmark::State& state) {
  auto signal = speechlike(48000 * 4, 2, 48000);
  CaptureCallbackState cb{std::make_shared<CaptureState>(), 2, Resampler{48000}};
  std::size_t at = 0;
  for (auto _ : state) {
    process_capture_chunk(cb, std::span<const float>(signal).subspan(at, 960));
    at = (at + 960) % signal.size();
    if (cb.state->samples.size() >= 960000) cb.state->samples.clear();
  }
  audio_seconds_counter(state, 0.010);
}
BENCHMARK(BM_CaptureCallback48kStereo10ms);

void BM_ShortenPauses(benchmark::State& state) {
  const auto seconds = static_cast<std::size_t>(state.range(0));
  auto recording = speechlike(seconds * 16000, 1, 16000);
  for (auto _ : state) benchmark::DoNotOptimize(shorten_pauses(recording));
  audio_seconds_counter(state, static_cast<double>(seconds));
}
BENCHMARK(BM_ShortenPauses)->Arg(10)->Arg(60)->Unit(benchmark::kMillisecond);

void BM_FindSpeechRegion(benchmark::State& state) {
  auto recording = speechlike(60 * 16000, 1, 16000);
  for (auto _ : state) benchmark::DoNotOptimize(find_speech_region(recording));
  audio_seconds_counter(state, 60.0);
}
BENCHMARK(BM_FindSpeechRegion)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quintava
