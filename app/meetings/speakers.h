#pragma once
// The other side's speakers in a finished meeting's segments: collecting their positions, voice
// features, texts and labels, and numbering their voices ("Speaker 1", "Speaker 2", ...) from the
// clustering, with short fragments smoothed onto the speaker before them.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "meetings/clustering.h"
#include "meetings/segment.h"

namespace quintava {

// The positions of the segments labelled exactly "Them", ascending.
std::vector<std::size_t> them_segment_indices(const std::vector<TranscriptSegment>& segments);

// For each position, in order: that segment's features, text, or label.
FeatureEntries them_segment_features(const std::vector<std::size_t>& positions,
                                     const std::vector<TranscriptSegment>& segments);
std::vector<std::string> them_segment_texts(const std::vector<std::size_t>& positions,
                                            const std::vector<TranscriptSegment>& segments);
std::vector<std::string> them_segment_speakers(const std::vector<std::size_t>& positions,
                                               const std::vector<TranscriptSegment>& segments);

// The labels of every segment not labelled exactly "You" (nor a note without a speaker), in order,
// repeats kept.
std::vector<std::string> other_speaker_labels(const std::vector<TranscriptSegment>& segments);

// Sorts the segments by start and, when the clustering tells the other side's voices apart,
// relabels its segments "Speaker N" and smooths the labels; otherwise they stay "Them".
void number_speakers(std::vector<TranscriptSegment>& segments);

}  // namespace quintava
