#include "meetings/regions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "meeting_test_support.h"
#include "meetings/samples.h"

namespace quintava {
namespace {

constexpr std::size_t kFrame = 480;

// A chunk of whole 480-sample frames; '#' is a loud frame (0.1), '.' a silent one, 'n' one of
// values that are not numbers.
std::vector<float> frames(const std::string& pattern, std::size_t extra = 0) {
  std::vector<float> samples;
  for (char c : pattern) samples.insert(samples.end(), kFrame, c == '#' ? 0.1f : c == 'n' ? NAN : 0.0f);
  samples.insert(samples.end(), extra, 0.0f);
  return samples;
}

std::string repeat(char c, std::size_t n) { return std::string(n, c); }

TEST(SpeechRegions, TooShortOrSilentChunksHaveNone) {
  EXPECT_TRUE(speech_regions(std::vector<float>(479, 0.5f)).empty());
  EXPECT_TRUE(speech_regions(std::vector<float>(480, 0.5f)).empty());  // its own noise level
  EXPECT_TRUE(speech_regions(std::vector<float>(160000, 0.0f)).empty());
  EXPECT_TRUE(speech_regions(std::vector<float>(160000, 0.3f)).empty());  // steady sound is noise
}

TEST(SpeechRegions, QuietRunsLengthsAndMargins) {
  const std::string pad = repeat('.', 40);
  struct Case {
    std::string pattern;
    std::vector<Region> regions;  // before margins are checked, in frame units ×480
  };
  auto at = [](std::size_t first_frame, std::size_t end_frame) { return Region{first_frame * kFrame, end_frame * kFrame}; };
  const std::vector<Case> cases{
      // 13 quiet frames stay inside one region, 14 end it.
      {pad + repeat('#', 12) + repeat('.', 13) + repeat('#', 12) + pad, {at(40, 77)}},
      {pad + repeat('#', 12) + repeat('.', 14) + repeat('#', 12) + pad, {at(40, 52), at(66, 78)}},
      // 11 frames (5,280 samples) are dropped, 12 (5,760) kept.
      {pad + repeat('#', 11) + pad, {}},
      {pad + repeat('#', 12) + pad, {at(40, 52)}},
      // A short burst joined to a longer one by a short gap counts with it.
      {pad + repeat('#', 2) + repeat('.', 5) + repeat('#', 10) + pad, {at(40, 57)}},
  };
  for (const auto& c : cases) {
    std::vector<Region> widened;
    for (Region r : c.regions) widened.push_back({r.first - 2400, r.end + 2400});
    EXPECT_EQ(speech_regions(frames(c.pattern)), widened) << c.pattern;
  }
  // The margin stops at the chunk's edges; the unexamined tail counts as part of the chunk.
  EXPECT_EQ(speech_regions(frames("##" + repeat('#', 10) + repeat('.', 60), 0)),
            (std::vector<Region>{{0, 12 * kFrame + 2400}}));
  auto tail = speech_regions(frames(repeat('.', 60) + repeat('#', 12), 1000));
  ASSERT_EQ(tail.size(), 1u);
  EXPECT_EQ(tail[0].end, 72 * kFrame + 1000);
  EXPECT_EQ(speech_regions(frames(repeat('.', 2) + repeat('#', 12) + repeat('.', 60)))[0].first, 0u);
}

TEST(SpeechRegions, FramesThatAreNotNumbersAreNeitherNoiseNorSpeech) {
  // A quarter of the frames are not numbers: they sort after every level, so the noise level still
  // comes from the other frames and the speech is found.
  const std::string pattern = repeat('n', 30) + repeat('.', 40) + repeat('#', 12) + repeat('.', 40);
  EXPECT_EQ(speech_regions(frames(pattern)), (std::vector<Region>{{70 * kFrame - 2400, 82 * kFrame + 2400}}));
}

TEST(SpeechRegions, AFrameAtTheThresholdIsVoiced) {
  // With more than four fifths silent the threshold is its floor, 0.006.
  const std::vector<float> at = meeting_test::samples_with_rms(kFrame, 0.006f);
  ASSERT_EQ(rms(at), 0.006f);
  std::vector<float> below = at;
  while (rms(below) >= 0.006f) below.back() = std::nextafter(below.back(), 0.0f);
  for (const auto& [frame, regions] : {std::pair{at, 1u}, std::pair{below, 0u}}) {
    std::vector<float> chunk = frames(repeat('.', 100));
    for (std::size_t f = 40; f < 52; ++f) std::copy(frame.begin(), frame.end(), chunk.begin() + f * kFrame);
    EXPECT_EQ(speech_regions(chunk).size(), regions);
  }
}

TEST(CompactRegions, GapsOffsetsAndMap) {
  const std::vector<float> chunk(16000 * 20, 0.25f);
  const std::vector<Region> regions{{16000, 48000}, {80000, 128000}, {160000, 176000}};
  CompactedAudio out = compact_regions(chunk, regions);
  ASSERT_EQ(out.samples.size(), 121600u);  // 7.6 s
  EXPECT_EQ(out.samples[32000], 0.0f);
  EXPECT_EQ(out.samples[44800], 0.25f);
  ASSERT_EQ(out.map.size(), 3u);
  EXPECT_EQ(out.map[0], (RegionMapEntry{0, 1, 2}));
  EXPECT_DOUBLE_EQ(out.map[1].offset, 2.8);
  EXPECT_EQ(out.map[1].start, 5);
  EXPECT_DOUBLE_EQ(out.map[2].offset, 6.6);
  EXPECT_EQ(out.map[2].length, 1);
}

TEST(WordAlignment, PlacingTimes) {
  const std::vector<RegionMapEntry> map{{0, 10, 2}, {2.8, 20, 3}, {6.6, 30, 1}};
  const std::vector<std::pair<double, std::size_t>> cases{
      {-0.05, 0}, {2.04, 0}, {2.05, 1},   // 2.05 = offset + length + 0.05: outside, nearest offset is 2.8
      {2.75, 1},  {5.849, 1}, {5.9, 2},   // in the gap: the nearest offset
      {6.2, 2},   {100, 2},   {-5, 0},
  };
  for (auto [t, region] : cases) EXPECT_EQ(place_time(map, t), region) << t;
  // Equally near two offsets (and in neither region): the earlier.
  EXPECT_EQ(place_time({{0, 0, 0.5}, {4, 1, 0.5}}, 2), 0u);
  EXPECT_EQ(place_time({{0, 0, 1}}, 50), 0u);
}

TEST(WordAlignment, WordsAndWordTimes) {
  EXPECT_EQ(segment_words("two  words, kept\tinside "), (std::vector<std::string_view>{"two", "words,", "kept\tinside"}));
  EXPECT_EQ(segment_word_starts({"x", 1, 2}, {0.94, 0.95, 1.5, 2.04, 2.05}), (std::vector<double>{0.95, 1.5, 2.04}));
}

TEST(WordAlignment, PiecesPerRegionRun) {
  const std::vector<RegionMapEntry> map{{0, 10, 2}, {2.8, 20, 3}};
  using S = CloudSegment;
  struct Case {
    std::vector<S> segments;
    std::vector<double> words;
    std::vector<S> pieces;
  };
  const std::vector<Case> cases{
      // Word times split one segment across two regions.
      {{{"hello there friend", 0, 4}}, {0.5, 1.5, 3.0}, {{"hello there", 10, 12}, {"friend", 20, 23}}},
      // Three words, two times in the window: the whole text at the segment's start.
      {{{"a b c", 2.9, 4}, {"d", 5, 5.5}}, {3.0, 3.5, 5.1}, {{"a b c d", 20, 23}}},
      // The whole-text reply (start and end 0) goes to the first region.
      {{{"all of it", 0, 0}}, {}, {{"all of it", 10, 12}}},
      // Consecutive segments in one region join; going back to a region makes a new piece.
      {{{"one", 0, 1}, {"two", 3, 4}, {"three", 0.2, 1}}, {}, {{"one", 10, 12}, {"two", 20, 23}, {"three", 10, 12}}},
  };
  for (const auto& c : cases) EXPECT_EQ(assign_words_to_regions(c.segments, c.words, map), c.pieces) << c.segments[0].text;
  EXPECT_TRUE(assign_words_to_regions({{"x", 0, 1}}, {}, {}).empty());
}

}  // namespace
}  // namespace quintava
