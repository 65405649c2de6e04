/*
 * Follows a voice from samples to the twelve numbers that describe it: a windowed frame, its
 * 512-point transform, the power spectrum, mel energies, and finally speaker_features and
 * feature_distance. The early stages are compared with values worked out by hand or with a slow
 * reference, the last two with synthetic voices. Frames are 400 samples long and start every 160,
 * and many sample counts here are chosen to land just on one side of a frame limit.
 * speaker_features returns nothing when a piece is too short or has too few loud frames, so the
 * tests check for a value before reading it.
 */
#include "meetings/voice_features.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <thread>

#include "meetings/clustering.h"
#include "testing/synthetic_voice.h"

namespace quintava {
namespace {

using testing::kHighVoice;
using testing::kLowVoice;
using testing::voice_samples;

TEST(MelFilterBank, EdgesAndWeights) {
  // Filter i rises from edge i to its peak at edge i + 1 and falls to zero at edge i + 2, so 28
  // edges make 26 filters.
  const std::array<std::size_t, 28> edges{2,  4,  7,  10, 13, 16, 19,  23,  27,  32,  37,  43,  48,  55,
                                          62, 70, 78, 88, 98, 109, 121, 134, 149, 164, 181, 200, 220, 243};
  EXPECT_EQ(mel_bin_edges(), edges);
  const MelBank& bank = mel_filter_bank();
  const MelFilter& first = bank[0];
  for (std::size_t k = 0; k < kSpectrumBins; ++k) {
    // Edges 2, 4, 7: one step up of two bins gives 0.5 at bin 3, then three bins down give 2/3 and
    // 1/3. Both outer edges weigh zero.
    const float expected = k == 3 ? 0.5f : k == 4 ? 1.0f : k == 5 ? 2.0f / 3.0f : k == 6 ? 1.0f / 3.0f : 0.0f;
    EXPECT_EQ(first[k], expected) << k;
  }
  const MelFilter& last = bank[25];
  EXPECT_EQ(last[220], 1.0f);
  EXPECT_EQ(last[200], 0.0f);
  EXPECT_EQ(last[242], 1.0f / 23.0f);
  for (const MelFilter& filter : bank)
    for (std::size_t k = 243; k < kSpectrumBins; ++k) EXPECT_EQ(filter[k], 0.0f);
}

TEST(MelFilterBank, BuiltOnceForConcurrentFirstCallers) {
  std::vector<const MelBank*> seen(8);
  std::vector<std::thread> threads;
  // Each thread writes only its own slot of a vector that no longer grows, and the slots are read
  // after the joins. Equal addresses show that every caller got the same object.
  for (auto& s : seen) threads.emplace_back([&s] { s = &mel_filter_bank(); });
  for (auto& t : threads) t.join();
  for (auto* s : seen) EXPECT_EQ(s, seen[0]);
}

TEST(VoiceFeatures, TransformMatchesAPlainDft) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> value(-1, 1);
  std::array<std::complex<double>, kFftSize> x{};
  for (auto& v : x) v = {value(random), value(random)};
  // fft_512 works in place, so the input is kept in x for the reference sum.
  auto transformed = x;
  fft_512(transformed);
  double worst = 0;
  for (std::size_t j = 0; j < kFftSize; ++j) {
    std::complex<double> sum = 0;
    for (std::size_t k = 0; k < kFftSize; ++k)
      sum += x[k] * std::polar(1.0, -2 * std::numbers::pi * static_cast<double>(j * k % kFftSize) / kFftSize);
    // The worst error over all bins is checked once. The reference has a negative exponent and no
    // scaling, so a change of either convention in fft_512 fails here.
    worst = std::max(worst, std::abs(sum - transformed[j]));
  }
  EXPECT_LT(worst, 1e-10);
}

TEST(VoiceFeatures, WindowPowerAndLogEnergies) {
  const std::vector<float> ones(400, 1.0f);
  const auto frame = hamming_frame(ones);
  EXPECT_DOUBLE_EQ(frame[0].real(), 0.08);
  EXPECT_DOUBLE_EQ(frame[200].real(), 1.0);  // periodic window: the peak is at 200, not 199.5
  EXPECT_EQ(frame[400], std::complex<double>(0, 0));
  auto spectrum = frame;
  fft_512(spectrum);
  const auto power = power_spectrum(spectrum);  // unscaled: bin 0 is the squared sum
  // Over a full period the window's cosine part sums to zero, leaving 400 × 0.54 = 216 as the sum
  // of the frame.
  EXPECT_NEAR(power[0], 216.0 * 216.0, 1e-2);

  std::array<float, kSpectrumBins> silent{};
  // The floor is 1e-10, whose natural logarithm is -23.02585; without it silence would give minus
  // infinity.
  for (float l : log_mel_energies(silent)) EXPECT_NEAR(l, -23.02585f, 1e-5);
  // Bin 4 is the peak of the first filter, so the bad value is sure to reach energy 0.
  silent[4] = std::nanf("");
  EXPECT_NEAR(log_mel_energies(silent)[0], -23.02585f, 1e-5);  // not a number keeps the floor
}

// A voice whose loudness grows along the piece, so that no two frame energies are equal.
std::vector<float> rising(std::size_t count) {
  std::vector<float> s = voice_samples(kLowVoice, count, 0.1f);
  for (std::size_t i = 0; i < count; ++i) s[i] *= 1.0f + static_cast<float>(i) / static_cast<float>(count);
  return s;
}

TEST(VoiceFeatures, LengthAndLoudFrameThresholds) {
  // One sample short of 40 frames: equal energies would select every frame, so it is the length
  // that fails here. In the rising pieces the 17th lowest energy is the threshold, leaving 40 - 16
  // = 24 frames, one too few, or 41 - 16 = 25.
  EXPECT_EQ(speaker_features(std::vector<float>(6799, 0.2f)), std::nullopt);
  EXPECT_EQ(speaker_features(rising(6800)), std::nullopt);    // 40 frames, 24 reach the 17th energy
  EXPECT_EQ(speaker_features(rising(6959)), std::nullopt);
  EXPECT_NE(speaker_features(rising(6960)), std::nullopt);    // 41 frames, 25 selected
  EXPECT_NE(speaker_features(std::vector<float>(6800, 0.2f)), std::nullopt);  // equal energies: all 40
  EXPECT_EQ(speaker_features(std::vector<float>(16000, 0.0f)), std::nullopt);
  // Samples 6,800..6,959 are never analysed: changing them changes nothing.
  auto a = rising(6960), b = a;
  for (std::size_t i = 6800; i < 6960; ++i) b[i] = 0.9f;
  EXPECT_EQ(speaker_features(a), speaker_features(b));
  // A long piece with only 24 frames of sound above the floor gives none; 25 give features.
  for (auto [sound, frames] : {std::pair{3700, 24}, std::pair{3850, 25}}) {
    std::vector<float> mostly_silent(160000, 0.0f);
    // Frame 23 starts at sample 3,680 and frame 24 at 3,840, so 3,700 samples of sound touch 24
    // frames and 3,850 touch 25.
    std::fill(mostly_silent.begin(), mostly_silent.begin() + sound, 0.2f);
    EXPECT_EQ(speaker_features(mostly_silent).has_value(), frames == 25) << frames;
  }
}

TEST(VoiceFeatures, FramesThatAreNotNumbersAreLeftOut) {
  auto clean = speaker_features(voice_samples(kLowVoice, 32000, 0.1f));
  auto samples = voice_samples(kLowVoice, 32000, 0.1f);
  std::fill_n(samples.begin(), 8000, NAN);  // the first 50 of 197 frames
  auto features = speaker_features(samples);
  ASSERT_TRUE(clean && features);
  EXPECT_TRUE(std::ranges::all_of(*features, [](float v) { return std::isfinite(v); }));
  EXPECT_LE(feature_distance(*clean, *features), 3.3f);  // still the same voice
}

TEST(VoiceFeatures, TwelveValuesIndependentOfLoudness) {
  // Eight times the amplitude is 64 times the power, which adds the same ln 64, about 4.16, to
  // each log energy above the floor. The features must not carry that shift.
  auto quiet = speaker_features(voice_samples(kLowVoice, 32000, 0.05f));
  auto loud = speaker_features(voice_samples(kLowVoice, 32000, 0.4f));
  ASSERT_TRUE(quiet && loud);
  ASSERT_EQ(quiet->size(), 12u);
  for (std::size_t q = 0; q < 12; ++q) EXPECT_NEAR((*quiet)[q], (*loud)[q], 1e-3) << q;
}

TEST(VoiceFeatures, SyntheticVoicesAreFarApartAndPiecesOfOneVoiceClose) {
  auto low1 = speaker_features(voice_samples(kLowVoice, 40000, 0.1f));
  // Length, loudness and the last argument all differ from low1, so the small distance does not
  // come from equal samples.
  auto low2 = speaker_features(voice_samples(kLowVoice, 70000, 0.2f, 0.5));
  auto high = speaker_features(voice_samples(kHighVoice, 50000, 0.1f));
  ASSERT_TRUE(low1 && low2 && high);
  EXPECT_LT(feature_distance(*low1, *low2), 1.0f);
  EXPECT_GT(feature_distance(*low1, *high), 6.6f);
}

}  // namespace
}  // namespace quintava
