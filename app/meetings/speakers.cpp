/*
 * Gives the other side's segments of a meeting numbered speaker labels. The segments' positions
 * are collected once, and features, texts and labels are then pulled out as parallel lists, so
 * entry j of a list belongs to the segment at positions[j]. Results are written back through the
 * same positions.
 */
#include "meetings/speakers.h"

#include "meetings/transcript.h"

namespace quintava {

std::vector<std::size_t> them_segment_indices(const std::vector<TranscriptSegment>& segments) {
  std::vector<std::size_t> positions;
  for (std::size_t i = 0; i < segments.size(); ++i)
    if (segments[i].speaker == kThem) positions.push_back(i);
  return positions;
}

namespace {

// A copy of one member of the segment at each position, in order.
template <class T>
std::vector<T> member_at(const std::vector<std::size_t>& positions, const std::vector<TranscriptSegment>& segments,
                         T TranscriptSegment::*member) {
  std::vector<T> out;
  out.reserve(positions.size());
  // Positions are used unchecked, so each must be below segments.size().
  for (std::size_t p : positions) out.push_back(segments[p].*member);
  return out;
}

}  // namespace

FeatureEntries them_segment_features(const std::vector<std::size_t>& positions,
                                     const std::vector<TranscriptSegment>& segments) {
  return member_at(positions, segments, &TranscriptSegment::features);
}

std::vector<std::string> them_segment_texts(const std::vector<std::size_t>& positions,
                                            const std::vector<TranscriptSegment>& segments) {
  return member_at(positions, segments, &TranscriptSegment::text);
}

std::vector<std::string> them_segment_speakers(const std::vector<std::size_t>& positions,
                                               const std::vector<TranscriptSegment>& segments) {
  return member_at(positions, segments, &TranscriptSegment::speaker);
}

// Unlike them_segment_indices, this still finds the other side once "Them" has been replaced by
// numbered labels.
std::vector<std::string> other_speaker_labels(const std::vector<TranscriptSegment>& segments) {
  std::vector<std::string> out;
  for (const auto& s : segments)
    if (s.speaker != kYou && s.speaker != kNoSpeaker) out.push_back(s.speaker);
  return out;
}

void number_speakers(std::vector<TranscriptSegment>& segments) {
  sort_segments_by_start(segments);
  // Taken after the sort, which moves segments, and before relabelling, after which they would no
  // longer match kThem.
  const std::vector<std::size_t> positions = them_segment_indices(segments);
  const auto numbers = cluster_speakers(them_segment_features(positions, segments));
  // Without numbers the labels stay as they were, but the segments are already sorted.
  if (!numbers) return;
  for (std::size_t j = 0; j < positions.size(); ++j)
    segments[positions[j]].speaker = "Speaker " + std::to_string((*numbers)[j] + 1);
  // Smoothing reads the numbered labels just written, so it has to follow that loop.
  const std::vector<std::string> smoothed =
      smooth_speaker_labels(them_segment_speakers(positions, segments), them_segment_texts(positions, segments));
  for (std::size_t j = 0; j < positions.size(); ++j) segments[positions[j]].speaker = smoothed[j];
}

}  // namespace quintava
