/*
 * Finds the stretches of speech in a recording, joins them into one buffer, and brings the
 * recognised text back to the original times. speech_regions picks the stretches by loudness;
 * compact_regions copies them with silence between and records where each one came from. That map
 * has to accompany the buffer, since assign_words_to_regions uses it to turn times in the buffer
 * into regions of the recording.
 */
#include "meetings/regions.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "base/unicode.h"
#include "meetings/samples.h"

namespace quintava {

namespace {

constexpr std::size_t kFrame = 480;
constexpr std::size_t kLongestQuietRun = 13;
constexpr std::size_t kShortestRegion = 5600;
constexpr std::size_t kMargin = 2400;
constexpr std::size_t kGap = 12800;
constexpr double kTolerance = 0.05;

// Regions of whole frames: voiced frames with at most 13 quiet frames between neighbours.
std::vector<Region> voiced_runs(const std::vector<float>& frames, float threshold) {
  const std::size_t count = frames.size();
  auto voiced = [&](std::size_t k) { return frames[k] >= threshold; };
  std::vector<Region> runs;
  std::optional<Region> open;
  std::size_t k = 0;
  while (k < count) {
    if (voiced(k)) {
      if (!open) open = Region{kFrame * k, 0};
      open->end = kFrame * (k + 1);
      ++k;
      continue;
    }
    if (!open) {
      ++k;
      continue;
    }
    // A quiet frame inside a region: the region goes on at the next voiced frame within 13.
    std::size_t j = k + 1;
    while (j < count && j <= k + kLongestQuietRun && !voiced(j)) ++j;
    // Quiet frames 10 to 22 are 13 in a row, so a voiced frame 23 extends the region; with frame
    // 23 quiet as well, j stops at 24 and the region closes.
    if (j < count && j <= k + kLongestQuietRun) {
      open->end = kFrame * (j + 1);
      k = j + 1;
      continue;
    }
    runs.push_back(*open);
    open.reset();
    if (j >= count) break;
    // Frames k to k + 13 were all found quiet, so the scan resumes behind them.
    k += kLongestQuietRun + 1;
  }
  if (open) runs.push_back(*open);
  return runs;
}

}  // namespace

std::vector<float> frame_rms(std::span<const float> samples, std::size_t frame) {
  std::vector<float> values;
  if (frame == 0) return values;
  values.reserve(samples.size() / frame);
  for (std::size_t at = 0; at + frame <= samples.size(); at += frame) values.push_back(rms(samples.subspan(at, frame)));
  return values;
}

std::vector<Region> speech_regions(std::span<const float> samples) {
  if (samples.size() < kFrame) return {};
  const std::vector<float> frames = frame_rms(samples, kFrame);
  std::vector<float> sorted = frames;
  sort_values(sorted);
  // The level a fifth of the way up the sorted frames stands for the background noise: 0.01 gives
  // a threshold of 0.03, while 0.001 falls back to the floor of 0.006.
  const float noise = sorted[sorted.size() / 5];
  const float threshold = std::max(3.0f * noise, 0.006f);
  std::vector<Region> regions;
  for (Region r : voiced_runs(frames, threshold)) {
    // Measured before the margins are added; in whole frames this means at least 12, as 11 make
    // only 5280 samples.
    if (r.end - r.first < kShortestRegion) continue;
    // Compared before subtracting because the positions are unsigned. Runs lie at least 14 quiet
    // frames (6720 samples) apart, so two margins of 2400 never make neighbours overlap.
    r.first = r.first >= kMargin ? r.first - kMargin : 0;
    r.end = std::min(r.end + kMargin, samples.size());
    regions.push_back(r);
  }
  return regions;
}

CompactedAudio compact_regions(std::span<const float> samples, const std::vector<Region>& regions) {
  CompactedAudio out;
  const auto rate = static_cast<double>(kMeetingRate);
  for (const Region& r : regions) {
    if (!out.samples.empty()) out.samples.insert(out.samples.end(), kGap, 0.0f);
    out.map.push_back({static_cast<double>(out.samples.size()) / rate, static_cast<double>(r.first) / rate,
                       static_cast<double>(r.end - r.first) / rate});
    out.samples.insert(out.samples.end(), samples.begin() + static_cast<std::ptrdiff_t>(r.first),
                       samples.begin() + static_cast<std::ptrdiff_t>(r.end));
  }
  return out;
}

std::size_t place_time(const std::vector<RegionMapEntry>& map, double t) {
  for (std::size_t i = 0; i < map.size(); ++i)
    if (map[i].offset - kTolerance <= t && t < map[i].offset + map[i].length + kTolerance) return i;
  // A time inside a gap goes to the region whose beginning is nearest, whatever the distance to an
  // end: with regions at 0 to 2 and 2.8 to 5, a time of 2.1 goes to the second.
  std::size_t nearest = 0;
  for (std::size_t i = 1; i < map.size(); ++i)
    if (std::abs(map[i].offset - t) < std::abs(map[nearest].offset - t)) nearest = i;
  return nearest;
}

std::vector<std::string_view> segment_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t space = text.find(' ', at);
    if (space == std::string_view::npos) space = text.size();
    if (space > at) words.push_back(text.substr(at, space - at));
    at = space + 1;
  }
  return words;
}

std::vector<double> segment_word_starts(const CloudSegment& segment, const std::vector<double>& word_starts) {
  std::vector<double> starts;
  for (double t : word_starts)
    if (segment.start - kTolerance <= t && t < segment.end + kTolerance) starts.push_back(t);
  return starts;
}

namespace {

struct Piece {
  std::size_t region;
  std::string text;
};

void add_to_region(std::vector<Piece>& pieces, std::size_t region, std::string_view text) {
  if (!pieces.empty() && pieces.back().region == region) {
    pieces.back().text += ' ';
    pieces.back().text.append(text);
  } else {
    pieces.push_back({region, std::string(text)});
  }
}

std::vector<CloudSegment> region_pieces_to_segments(const std::vector<Piece>& pieces,
                                                    const std::vector<RegionMapEntry>& map) {
  std::vector<CloudSegment> out;
  for (const Piece& piece : pieces) {
    const std::string_view text = trim(piece.text);
    if (text.empty()) continue;
    const RegionMapEntry& r = map[piece.region];
    // Each piece gets the full span of its region in the recording, not the times of its words.
    out.push_back({std::string(text), r.start, r.start + r.length});
  }
  return out;
}

}  // namespace

std::vector<CloudSegment> assign_words_to_regions(const std::vector<CloudSegment>& segments,
                                                  const std::vector<double>& word_starts,
                                                  const std::vector<RegionMapEntry>& map) {
  // place_time returns 0 for an empty map, and that index would not exist.
  if (map.empty()) return {};
  std::vector<Piece> pieces;
  for (const CloudSegment& segment : segments) {
    const std::vector<std::string_view> words = segment_words(segment.text);
    const std::vector<double> starts = segment_word_starts(segment, word_starts);
    // Words and starts are paired by position alone, so unequal counts could put words into the
    // wrong region; the whole text then goes where the segment begins.
    if (!starts.empty() && starts.size() == words.size()) {
      for (std::size_t i = 0; i < words.size(); ++i) add_to_region(pieces, place_time(map, starts[i]), words[i]);
    } else {
      add_to_region(pieces, place_time(map, segment.start), segment.text);
    }
  }
  return region_pieces_to_segments(pieces, map);
}

}  // namespace quintava
