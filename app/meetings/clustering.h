#pragma once
// Speaker clustering of the other side's pieces: bottom-up clustering with size-weighted average
// linkage over the voice features, in single precision, merging the closest pair (the first found
// among equals) while its distance is at most 3.3 or more than 6 clusters remain.
#include <cstddef>
#include <optional>
#include <vector>

#include "meetings/voice_features.h"

namespace quintava {

// One entry per "Them" segment in start order: its features, or nothing.
using FeatureEntries = std::vector<std::optional<VoiceFeatures>>;

struct FeaturedEntry {
  std::size_t position;  // index into the entries
  const VoiceFeatures* features;
};

// The entries that have features, in order. Features with a value that is not finite cannot be
// compared and count as absent.
std::vector<FeaturedEntry> featured_segments(const FeatureEntries& entries);

// The root-mean-square difference of two feature lists over their common length.
float feature_distance(const VoiceFeatures& a, const VoiceFeatures& b);

// For each label, its position among the distinct labels in order of first appearance.
std::vector<std::size_t> renumber_labels(const std::vector<std::size_t>& labels);

// Each featured entry's cluster label, and the entries without features labelled by the nearest
// labelled entry before them (the first labelled one for those before it), renumbered.
std::vector<std::size_t> fill_and_number(std::size_t count, const std::vector<FeaturedEntry>& featured,
                                         const std::vector<std::size_t>& cluster_of);

// One speaker number per entry (0, 1, ... in order of first appearance, 2 to 6 speakers), or
// nothing when fewer than two entries have features or everything merges into one voice.
std::optional<std::vector<std::size_t>> cluster_speakers(const FeatureEntries& entries);

}  // namespace quintava
