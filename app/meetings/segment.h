#pragma once
// One transcribed piece of a meeting and the ordering of such pieces by start time.
#include <optional>
#include <string>
#include <vector>

namespace quintava {

// The speaker labels of the two captures.
inline constexpr const char* kYou = "You";
inline constexpr const char* kThem = "Them";
// The speaker of the program's own notes in the transcript (a stretch without sound): its line
// has no speaker.
inline constexpr const char* kNoSpeaker = "";

struct TranscriptSegment {
  std::string speaker;                    // "You", "Them", "Speaker N", a name, or kNoSpeaker
  std::string text;                       // trimmed, never empty when made by a chunk task
  std::optional<std::vector<float>> features;  // the 12 voice features of some "Them" pieces
  double start = 0;                       // seconds from the meeting's start

  bool operator==(const TranscriptSegment&) const = default;
};

// Sorts by start, ascending and stable: equal starts keep their order; a start that is not a
// number sorts after every number.
void sort_segments_by_start(std::vector<TranscriptSegment>& segments);

}  // namespace quintava
