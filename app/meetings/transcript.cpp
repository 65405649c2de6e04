/*
 * Cleans transcribed segments and turns them into the text of a transcript. For the echo filter,
 * segments of other speakers are reduced to token sets, and a kYou segment is dropped when one set
 * near it in time covers most of its tokens. The transcript formatter sorts a copy of the
 * segments, merges neighbours of one speaker into turns and writes one timed line per turn. The
 * functions share no state, and only the sort changes its argument in place.
 */
#include "meetings/transcript.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "base/unicode.h"

namespace quintava {

// A start that is not a number sorts last, as infinity. Compared directly it would break the
// ordering that the sort relies on. Segments with equal starts keep their order because the sort
// is stable.
void sort_segments_by_start(std::vector<TranscriptSegment>& segments) {
  auto key = [](const TranscriptSegment& s) {
    return std::isnan(s.start) ? std::numeric_limits<double>::infinity() : s.start;
  };
  std::ranges::stable_sort(segments, [&key](const auto& a, const auto& b) { return key(a) < key(b); });
}

std::vector<std::string> word_tokens(std::string_view text) {
  const std::string lower = to_lower(text);
  std::vector<std::string> tokens;
  std::string piece;
  auto flush = [&] {
    if (piece.size() >= 2) tokens.push_back(piece);
    piece.clear();
  };
  for (std::size_t pos = 0; pos < lower.size();) {
    const char32_t cp = next_code_point(lower, pos);
    if (is_alphanumeric(cp))
      append_utf8(piece, cp);
    else
      flush();
  }
  // A text that ends in a letter or digit still has its last piece pending here.
  flush();
  return tokens;
}

std::vector<OtherSegment> other_side(const std::vector<TranscriptSegment>& segments) {
  std::vector<OtherSegment> others;
  for (const auto& s : segments) {
    if (s.speaker == kYou || s.speaker == kNoSpeaker) continue;
    auto tokens = word_tokens(s.text);
    others.push_back({s.start, {std::make_move_iterator(tokens.begin()), std::make_move_iterator(tokens.end())}});
  }
  return others;
}

bool is_not_echo(const std::vector<OtherSegment>& others, const TranscriptSegment& segment) {
  if (segment.speaker != kYou) return true;
  const std::vector<std::string> tokens = word_tokens(segment.text);
  // Short replies share words with other speech by chance, so they are kept. This also keeps the
  // division below away from zero.
  if (tokens.size() <= 2) return true;
  for (const auto& other : others) {
    if (std::abs(other.start - segment.start) > 50.0) continue;
    const auto hits = std::ranges::count_if(tokens, [&other](const std::string& t) { return other.tokens.contains(t); });
    // With 5 tokens, 3 hits give exactly 0.6 and the segment stays; 4 hits give 0.8 and it goes.
    // Hits in different segments are not added up.
    if (static_cast<double>(hits) / static_cast<double>(tokens.size()) > 0.6) return false;
  }
  return true;
}

std::vector<TranscriptSegment> remove_mic_echo(std::vector<TranscriptSegment> segments) {
  // The token sets must be made before the loop below moves the segments out.
  const std::vector<OtherSegment> others = other_side(segments);
  std::vector<TranscriptSegment> kept;
  kept.reserve(segments.size());
  for (auto& s : segments)
    if (is_not_echo(others, s)) kept.push_back(std::move(s));
  return kept;
}

namespace {

// The number of maximal runs of characters that are not White_Space.
std::size_t word_count(std::string_view text) {
  std::size_t count = 0;
  bool in_word = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const bool space = is_white_space(next_code_point(text, pos));
    if (!space && !in_word) ++count;
    in_word = !space;
  }
  return count;
}

// A text that does not end a sentence: not blank, and its last character is not ".", "?" or "!".
bool is_open(std::string_view text) {
  const std::string_view trimmed = trim(text);
  if (trimmed.empty()) return false;
  // The text is not blank here, so a character exists before its end.
  const char32_t last = *char_before(trimmed, trimmed.size());
  return last != U'.' && last != U'?' && last != U'!';
}

}  // namespace

std::vector<std::string> smooth_speaker_labels(const std::vector<std::string>& labels,
                                               const std::vector<std::string>& texts) {
  std::vector<std::string> result = labels;
  for (std::size_t i = 1; i < result.size() && i < texts.size(); ++i) {
    const std::size_t words = word_count(texts[i]);
    if (words < 2 || (words < 4 && is_open(texts[i - 1]))) result[i] = result[i - 1];
  }
  return result;
}

std::string time_text(double seconds) {
  std::uint64_t s = 0;
  // Converting a double beyond the integer's range is undefined, so values near 2^64 are capped
  // first. A value that is not a number fails both tests and leaves 0.
  if (seconds >= 1.8e19)
    s = std::numeric_limits<std::uint64_t>::max();
  else if (seconds > 0)
    s = static_cast<std::uint64_t>(seconds);
  auto two = [](std::uint64_t v) { return (v < 10 ? "0" : "") + std::to_string(v); };
  // 3599.9 is cut to 3599 and reads 59:59; 3725 reads 1:02:05.
  if (s < 3600) return std::to_string(s / 60) + ":" + two(s % 60);
  return std::to_string(s / 3600) + ":" + two(s / 60 % 60) + ":" + two(s % 60);
}

namespace {

std::string line(double start, std::string_view speaker, std::string_view text) {
  std::string out = "[" + time_text(start) + "] ";
  if (speaker != kNoSpeaker) {
    out.append(speaker);
    out += ": ";
  }
  out.append(text);
  return out;
}

}  // namespace

std::vector<std::string> format_turn_lines(const std::vector<TranscriptTurn>& turns) {
  std::vector<std::string> lines;
  lines.reserve(turns.size());
  for (const auto& turn : turns) lines.push_back(line(turn.start, turn.speaker, turn.text));
  return lines;
}

std::vector<std::string> format_segment_lines(const std::vector<TranscriptSegment>& segments) {
  std::vector<std::string> lines;
  lines.reserve(segments.size());
  for (const auto& s : segments) lines.push_back(line(s.start, s.speaker, trim(s.text)));
  return lines;
}

namespace {

bool is_line_break(char32_t cp) {
  return cp == U'\n' || cp == U'\r' || cp == U'\v' || cp == U'\f' || cp == U'\u0085' || cp == U'\u2028' ||
         cp == U'\u2029';
}

}  // namespace

std::string fold_line_breaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    // A run of white space is kept as it is unless it holds a line break.
    const std::size_t start = pos;
    bool breaks = false;
    // pos moves past a character only once it proves to be white space, so the loop stops with pos
    // on the first other character.
    for (std::size_t next = pos; pos < text.size(); pos = next) {
      const char32_t cp = next_code_point(text, next);
      if (!is_white_space(cp)) break;
      breaks = breaks || is_line_break(cp);
    }
    if (pos > start) {
      if (breaks)
        out += ' ';
      else
        out.append(text.substr(start, pos - start));
      continue;
    }
    // The character's own bytes are copied; decoding it only finds where it ends.
    std::size_t next = pos;
    next_code_point(text, next);
    out.append(text.substr(pos, next - pos));
    pos = next;
  }
  return out;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

std::string format_transcript(const std::vector<TranscriptSegment>& segments) {
  std::vector<TranscriptSegment> sorted = segments;
  sort_segments_by_start(sorted);
  std::vector<TranscriptTurn> turns;
  for (const auto& s : sorted) {
    const std::string_view t = trim(s.text);
    // Blank segments are skipped before the speaker test, so one between two texts of a speaker
    // does not split the turn.
    if (t.empty()) continue;
    if (!turns.empty() && turns.back().speaker == s.speaker && s.speaker != kNoSpeaker) {
      turns.back().text += ' ';
      turns.back().text.append(t);
    } else {
      // A turn keeps the start of its first segment; texts joined later do not change it.
      turns.push_back({s.speaker, std::string(t), s.start});
    }
  }
  return join_lines(format_turn_lines(turns));
}

}  // namespace quintava
