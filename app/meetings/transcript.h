#pragma once
// Transcript assembly: word tokens, the removal of the other side's words that the microphone
// picked up, label smoothing, and the transcript and live-line texts.
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "meetings/segment.h"

namespace quintava {

// The word tokens of a text: lower-cased (full Unicode mapping), split at every character that is
// neither alphabetic nor numeric, pieces of at least 2 UTF-8 bytes, in order, repeats kept.
std::vector<std::string> word_tokens(std::string_view text);

// One segment of the other side as the echo test reads it: its start and its token set, made once.
struct OtherSegment {
  double start = 0;
  std::unordered_set<std::string> tokens;
};

// The other-side list: every segment whose speaker is not exactly "You" (nor a note without a
// speaker), in list order.
std::vector<OtherSegment> other_side(const std::vector<TranscriptSegment>& segments);

// True to keep the segment, false when it is a "You" segment that repeats (more than 60 % of its
// tokens, repeats counted) one other-side segment starting at most 50 s away.
bool is_not_echo(const std::vector<OtherSegment>& others, const TranscriptSegment& segment);

// The segments that pass `is_not_echo`, in their order.
std::vector<TranscriptSegment> remove_mic_echo(std::vector<TranscriptSegment> segments);

// Gives a short fragment (fewer than 2 words, or fewer than 4 after a text that does not end a
// sentence) the label before it. `labels` and `texts` have equal length.
std::vector<std::string> smooth_speaker_labels(const std::vector<std::string>& labels,
                                               const std::vector<std::string>& texts);

// "M:SS" below one hour, "H:MM:SS" from one hour on; negative or not-a-number starts read as 0.
std::string time_text(double seconds);

struct TranscriptTurn {
  std::string speaker;
  std::string text;
  double start = 0;
};

// "[time] speaker: text" per turn, and per segment (its text trimmed); "[time] text" for a note
// without a speaker.
std::vector<std::string> format_turn_lines(const std::vector<TranscriptTurn>& turns);
std::vector<std::string> format_segment_lines(const std::vector<TranscriptSegment>& segments);

// The stored transcript: the segments in start order, consecutive texts of one speaker joined into
// a turn (empty texts skipped; notes without a speaker never joined), one line per turn, joined by
// line feeds.
std::string format_transcript(const std::vector<TranscriptSegment>& segments);

// A transcribed text made one line: each run of white space that holds a line break (line feed,
// carriage return, vertical tab, form feed, U+0085, U+2028, U+2029) becomes one space, so that a
// piece never reads as more lines of the transcript. Other text stays as it is.
std::string fold_line_breaks(std::string_view text);

// Lines joined by one line feed between neighbours.
std::string join_lines(const std::vector<std::string>& lines);

}  // namespace quintava
