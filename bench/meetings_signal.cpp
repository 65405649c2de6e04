// Figures for the meeting's signal processing: speaker clustering with its nearest-neighbour cache
// against the scan of every active pair per merge (the peer, O(n^3)), the voice features of the
// other side's audio (reported as seconds of work per hour of audio), and the speech regions of
// one 45 s chunk.
#include <benchmark/benchmark.h>

#include <random>

#include "meetings/clustering.h"
#include "meetings/regions.h"
#include "meetings/voice_features.h"
#include "testing/cluster_reference.h"
#include "testing/synthetic_voice.h"

namespace {

using quintava::FeatureEntries;
using quintava::VoiceFeatures;

// A long meeting's "Them" pieces: four voices with spread-out features, one piece in ten without.
FeatureEntries meeting_entries(std::size_t n) {
  std::mt19937 random(11);
  std::normal_distribution<float> normal(0, 1);
  std::vector<VoiceFeatures> voices(4, VoiceFeatures(12));
  for (auto& v : voices)
    for (float& x : v) x = 6 * normal(random);
  FeatureEntries entries(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (i % 10 == 9) continue;
    VoiceFeatures f = voices[random() % voices.size()];
    for (float& x : f) x += 1.5f * normal(random);
    entries[i] = std::move(f);
  }
  return entries;
}

void BM_ClusterSpeakers(benchmark::State& state) {
  const auto entries = meeting_entries(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(quintava::cluster_speakers(entries));
}
BENCHMARK(BM_ClusterSpeakers)->Arg(250)->Arg(500)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond);

// Features spread evenly, without voices to find: every merge changes many nearest neighbours.
void BM_ClusterSpeakersSpread(benchmark::State& state) {
  std::mt19937 random(5);
  std::uniform_real_distribution<float> even(-10, 10);
  FeatureEntries entries(static_cast<std::size_t>(state.range(0)));
  for (auto& e : entries) {
    e = VoiceFeatures(12);
    for (float& x : *e) x = even(random);
  }
  for (auto _ : state) benchmark::DoNotOptimize(quintava::cluster_speakers(entries));
}
BENCHMARK(BM_ClusterSpeakersSpread)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);

void BM_ClusterSpeakersPeerScanOfEveryPair(benchmark::State& state) {
  const auto entries = meeting_entries(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(quintava::testing::cluster_speakers_by_scan(entries));
}
BENCHMARK(BM_ClusterSpeakersPeerScanOfEveryPair)->Arg(250)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_SpeakerFeatures(benchmark::State& state) {
  // One minute of a voice, analysed as one piece; the counter scales it to an hour of audio.
  const auto samples = quintava::testing::voice_samples(quintava::testing::kLowVoice, 16000 * 60, 0.1f);
  for (auto _ : state) benchmark::DoNotOptimize(quintava::speaker_features(samples));
  // Seconds of work per hour of audio: 60 × the time of one minute.
  state.counters["s_per_audio_hour"] = benchmark::Counter(static_cast<double>(state.iterations()) / 60.0,
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SpeakerFeatures)->Unit(benchmark::kMillisecond);

void BM_SpeechRegions45s(benchmark::State& state) {
  auto samples = quintava::testing::voice_samples(quintava::testing::kHighVoice, 16000 * 45, 0.1f);
  for (std::size_t i = 0; i < samples.size(); ++i)
    if ((i / 16000) % 3 == 2) samples[i] = 0;
  for (auto _ : state) benchmark::DoNotOptimize(quintava::speech_regions(samples));
}
BENCHMARK(BM_SpeechRegions45s)->Unit(benchmark::kMicrosecond);

}  // namespace
