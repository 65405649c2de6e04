/*
 * Tests how voice features become speaker numbers: one number per entry, or no result unless at
 * least two speakers remain. Small helpers build 12-value features at known distances. The rules
 * are checked on hand-made inputs, then on synthetic voices, then on random inputs against a
 * reference that scans every pair. Distances up to and including 3.3 merge, so the helpers aim for
 * that exact value.
 */
#include "meetings/clustering.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "testing/cluster_reference.h"
#include "testing/synthetic_voice.h"

namespace quintava {
namespace {

using Numbers = std::vector<std::size_t>;

VoiceFeatures filled(float value) { return VoiceFeatures(12, value); }

// A value v such that features differing by v in one place are exactly `distance` apart.
float one_place_difference(float distance) {
  float v = distance * std::sqrt(12.0f);
  VoiceFeatures zero = filled(0);
  // Rounding can make the product miss the distance, so v moves one representable float at a time,
  // up or down, until feature_distance returns exactly the wanted value. For 3.3 it starts near
  // 11.43.
  for (int i = 0; i < 64; ++i) {
    VoiceFeatures other = zero;
    other[0] = v;
    const float d = feature_distance(zero, other);
    if (d == distance) return v;
    v = std::nextafter(v, d < distance ? 100.0f : 0.0f);
  }
  ADD_FAILURE() << "no exact value for " << distance;
  return v;
}

VoiceFeatures at(float first) {
  VoiceFeatures f = filled(0);
  f[0] = first;
  return f;
}

TEST(SpeakerClustering, CasesOfTheRules) {
  const float limit = one_place_difference(3.3f);
  float above = limit;
  while (feature_distance(at(0), at(above)) <= 3.3f) above = std::nextafter(above, 100.0f);
  struct Case {
    const char* name;
    FeatureEntries entries;
    std::optional<Numbers> numbers;
  };
  // A single speaker gives no result, as when features exactly at the limit merge. An entry
  // without features takes the number before it, or the first speaker's if it leads. In the tie, 3
  // and -3 both lie 3 from 0, and the earlier pair merges. Steps of 20 are 20 / sqrt(12), about
  // 5.77, apart and over the limit, yet seven such entries shrink to six speakers.
  const std::vector<Case> cases{
      {"nothing", {}, std::nullopt},
      {"no features", {std::nullopt, std::nullopt}, std::nullopt},
      {"one featured", {std::nullopt, filled(1)}, std::nullopt},
      {"at the limit merge", {at(0), at(limit)}, std::nullopt},
      {"above the limit stay apart", {at(0), at(above)}, Numbers{0, 1}},
      {"gaps", {std::nullopt, filled(0), std::nullopt, filled(5), std::nullopt}, Numbers{0, 0, 0, 1, 1}},
      {"first found of a tie", {filled(0), filled(3), filled(-3)}, Numbers{0, 0, 1}},
      {"first entry is speaker 0", {filled(9), filled(0), filled(9)}, Numbers{0, 1, 0}},
      {"seven apart: one merge", {at(0), at(20), at(40), at(60), at(80), at(100), at(120)},
       Numbers{0, 0, 1, 2, 3, 4, 5}},
      {"six apart: no merge", {at(0), at(20), at(40), at(60), at(80), at(100)}, Numbers{0, 1, 2, 3, 4, 5}},
      {"not finite counts as absent", {filled(0), filled(NAN), filled(9)}, Numbers{0, 0, 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(cluster_speakers(c.entries), c.numbers) << c.name;
}

TEST(SpeakerClustering, RenumberAndFill) {
  // Labels are numbered in order of first appearance: 7 becomes 0, 3 becomes 1 and 9 becomes 2.
  EXPECT_EQ(renumber_labels({7, 7, 3, 9, 3, 7}), (Numbers{0, 0, 1, 2, 1, 0}));
  EXPECT_EQ(renumber_labels({}), Numbers{});
}

TEST(SpeakerClustering, SyntheticVoicesSeparate) {
  using testing::voice_samples;
  FeatureEntries entries;
  for (int i = 0; i < 12; ++i) {
    const auto& voice = i % 3 == 1 ? testing::kHighVoice : testing::kLowVoice;
    entries.push_back(speaker_features(voice_samples(voice, 20000 + 3000 * i, 0.05f + 0.02f * i, 0.1 * i)));
  }
  // Lands between the voices of i = 3 and i = 4 and takes the number before it, hence the three
  // zeros in a row.
  entries.insert(entries.begin() + 4, std::nullopt);
  EXPECT_EQ(cluster_speakers(entries), (Numbers{0, 1, 0, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0}));
}

// Random inputs of three kinds: features on a coarse grid (many equal distances, many exactly at
// the limit), voices scattered around a few centres, and features spread evenly.
FeatureEntries random_entries(std::mt19937& random, float grid) {
  std::uniform_int_distribution<int> kind(0, 2), count(0, 70), small(0, 2);
  std::normal_distribution<float> normal(0, 1);
  std::uniform_real_distribution<float> even(-8, 8);
  std::bernoulli_distribution absent(0.15);
  const int k = kind(random);
  std::vector<VoiceFeatures> centres(1 + small(random) * 2);
  for (auto& c : centres) {
    c = filled(0);
    for (float& v : c) v = 4 * normal(random);
  }
  FeatureEntries entries(count(random));
  for (auto& e : entries) {
    if (absent(random)) continue;
    VoiceFeatures f = filled(0);
    if (k == 0) {
      // One step in a single place is exactly the merge limit, while steps in two places at once
      // are above it.
      for (std::size_t i = 0; i < 3; ++i) f[i] = grid * static_cast<float>(small(random));
    } else if (k == 1) {
      f = centres[std::uniform_int_distribution<std::size_t>(0, centres.size() - 1)(random)];
      for (float& v : f) v += 1.2f * normal(random);
    } else {
      for (float& v : f) v = even(random);
    }
    e = std::move(f);
  }
  return entries;
}

TEST(SpeakerClustering, SameLabelsAsTheScanOfEveryPair) {
  std::mt19937 random(2024);
  const float grid = one_place_difference(3.3f);
  for (int i = 0; i < 2000; ++i) {
    const FeatureEntries entries = random_entries(random, grid);
    ASSERT_EQ(cluster_speakers(entries), testing::cluster_speakers_by_scan(entries)) << "input " << i;
  }
}

}  // namespace
}  // namespace quintava
