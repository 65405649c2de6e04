#pragma once
// Speech regions of a chunk for the cloud road: the stretches that hold speech, joined into one
// shorter recording with 0.8 s of silence between them, a map from that recording back to the
// chunk, and the placement of the reply's words in the stretches they came from.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "speech/api.h"

namespace quintava {

// Sample indices into a chunk: [first, end).
struct Region {
  std::size_t first = 0;
  std::size_t end = 0;
  bool operator==(const Region&) const = default;
};

// Seconds: where a region's samples begin in the compacted audio, where it begins in the chunk,
// and its length.
struct RegionMapEntry {
  double offset = 0;
  double start = 0;
  double length = 0;
  bool operator==(const RegionMapEntry&) const = default;
};

struct CompactedAudio {
  std::vector<float> samples;
  std::vector<RegionMapEntry> map;
};

// One RMS per whole frame of `frame` samples, in order; a partial last frame is ignored.
std::vector<float> frame_rms(std::span<const float> samples, std::size_t frame);

// The speech regions of a chunk in ascending order, each widened by 0.15 s on both sides.
std::vector<Region> speech_regions(std::span<const float> samples);

// The regions' samples joined with 12,800 zero samples between neighbours, and their map.
CompactedAudio compact_regions(std::span<const float> samples, const std::vector<Region>& regions);

// The position in `map` of the region that holds time `t` of the compacted audio (with 0.05 s of
// tolerance), else of the region whose offset is nearest. `map` is not empty.
std::size_t place_time(const std::vector<RegionMapEntry>& map, double t);

// The words of a segment text: its parts between spaces (U+0020), empty parts dropped.
std::vector<std::string_view> segment_words(std::string_view text);

// The word start times that fall in a segment's window (0.05 s of tolerance on both sides).
std::vector<double> segment_word_starts(const CloudSegment& segment, const std::vector<double>& word_starts);

// The reply's words put back into the regions they came from: one piece per run of words in one
// region, with that region's chunk times.
std::vector<CloudSegment> assign_words_to_regions(const std::vector<CloudSegment>& segments,
                                                  const std::vector<double>& word_starts,
                                                  const std::vector<RegionMapEntry>& map);

}  // namespace quintava
