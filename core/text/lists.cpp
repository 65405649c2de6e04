/*
 * Finds one enumeration in a text and rewrites it as lines with bullets or numbers. format_lists
 * asks the finders for written, spoken and counted lists in that order and takes the first
 * DetectedList it gets. The finders return raw item text; format_lists then cuts, cleans and
 * numbers it, so clean_list_item decides what finally counts as an item. Matches and markers refer
 * to the caller's text by view or byte offset, so that text must stay alive and unchanged while
 * they are in use.
 */
#include "text/lists.h"

#include <array>

#include "text/re.h"
#include "text/helpers.h"
#include "base/unicode.h"

namespace quintava {

namespace {

// The sets hold code points rather than bytes, so trim_chars can strip a multi-byte dash without
// cutting into another character.
constexpr std::u32string_view kItemTrimSet = U" ,;\u2014\u2013-";
constexpr std::u32string_view kItemTrimSetWithBreak = U" ,;\u2014\u2013-\n";

// Group 1 is set only for a number, which is how find_written_list tells numbered lines from
// bulleted ones. The white space after the mark is required, so a line starting with "3.5" is not
// an item.
constexpr std::string_view kWrittenLine = R"(^\s*(?:(\d{1,2})[.)]|[-•*–])\s+)";

// The named group that matched tells collect_markers the kind of marker. The lookbehind keeps
// "first" in "twenty-first" from counting, and a bare digit needs white space after its mark, so
// "2.5" is no marker. Under (?x) blanks in the pattern are ignored; a blank to be matched must be
// written as \s.
constexpr std::string_view kMarkerPattern =
    "(?ix)\n"
    "(?<![\\w'-])(?:\n"
    "  (?P<ord>first|second|third|fourth|fifth|sixth|seventh|eighth|ninth|tenth)(?:ly)?(?:\\s+of\\s+all)?\n"
    "| (?:number|step|point|item|option|no\\.)\\s+(?P<num>one|two|three|four|five|six|seven|eight|nine|ten|\\d{1,2})\n"
    "| (?P<last>lastly|finally|and\\s+finally|last\\s+but\\s+not\\s+least)\n"
    "| (?P<bul>(?:(?:next|new|another|and)\\s+)?bullet(?:\\s+point)?|next\\s+(?:point|item))\n"
    "| (?P<digit>\\d{1,2})[.)](?=\\s)\n"
    ")(?![\\w'])";

// A counted enumeration, tried where a count word starts: the count, at most one word, a countable
// noun and up to 40 characters ("head"), a colon or comma, the items up to the first sentence end
// ("rest") and the text from there on ("end"). The callout stands where the items start.
constexpr std::string_view kCountedPattern =
    "(?ix)\n"
    "\\G(?P<head>\\b(?P<n>two|three|four|five|six|seven|[2-7])\\s+(?:\\w+\\s+)?(?P<what>things?|items?|points?|steps?|reasons?|options?|ideas?|tasks?|questions?|priorities|goals?|changes?|updates?)\\b[^.?!:]{0,40}?)[:,]\\s*(?C1)\n"
    "(?P<rest>[^.?!]+?)(?P<end>[.?!].*)?$";
// A cheap zero-width filter that only proposes places. It also stops at "sixty" or "25", which
// kCountedPattern then turns down because it wants white space after the count.
constexpr std::string_view kCountStart = "\\b(?=two|three|four|five|six|seven|[2-7])";

constexpr std::array<std::string_view, 10> kNumberWords{"one", "two",   "three", "four", "five",
                                                        "six", "seven", "eight", "nine", "ten"};
constexpr std::array<std::string_view, 10> kOrdinals{
    "first", "second", "third", "fourth", "fifth", "sixth", "seventh", "eighth", "ninth", "tenth"};
constexpr std::array<std::string_view, 9> kClauseOpeners{"and", "then", "and then", "also", "plus",
                                                         "um",  "uh",   "so",       "okay"};

// The text without the characters of `set` at both ends.
std::string_view trim_chars(std::string_view text, std::u32string_view set) {
  // Both loops move by whole characters and advance only after a character proved to be in the
  // set. The second stops at begin, so text made up of set characters alone gives an empty view.
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (set.find(next_code_point(text, next)) == std::u32string_view::npos) break;
    begin = next;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = previous_boundary(text, end);
    std::size_t probe = start;
    if (set.find(next_code_point(text, probe)) == std::u32string_view::npos) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::optional<unsigned> number_value(std::string_view word) {
  std::string lower = to_lower(word);
  for (std::size_t i = 0; i < kNumberWords.size(); ++i) {
    if (lower == kNumberWords[i]) return static_cast<unsigned>(i + 1);
  }
  // Two digits at most keep the value below 100, so the sum cannot overflow: "12" gives 1 * 10 + 2
  // = 12.
  if (lower.empty() || lower.size() > 2) return std::nullopt;
  unsigned value = 0;
  for (char c : lower) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value;
}

// Expects the bare ordinal. The "ord" group leaves out "ly" and "of all", so "Secondly" arrives as
// "Second" and gives 2.
std::optional<unsigned> ordinal_value(std::string_view word) {
  std::string lower = to_lower(word);
  for (std::size_t i = 0; i < kOrdinals.size(); ++i) {
    if (lower == kOrdinals[i]) return static_cast<unsigned>(i + 1);
  }
  return std::nullopt;
}

// True when the text before a marker ends a clause, so the marker can start an item.
bool opens_clause(std::string_view before) {
  std::string_view trimmed = trim_spaces_and_tabs(before);
  if (trimmed.empty()) return true;
  // The line break can be tested here because trim_spaces_and_tabs leaves it in place.
  for (std::string_view mark : {".", ",", ";", ":", "!", "?", "\n", "\u2014", "\u2013", "-"}) {
    if (trimmed.ends_with(mark)) return true;
  }
  // Only the end of the text matters; lower-casing just that keeps long texts linear.
  constexpr std::size_t kTail = 16;
  // An opener may equal the whole tail only if nothing was cut off before it. Sixteen bytes hold
  // the longest opener, "and then", together with the space that must precede it.
  bool whole = trimmed.size() <= kTail;
  std::size_t from = whole ? 0 : trimmed.size() - kTail;
  while (from > 0 && !is_char_boundary(trimmed, from)) --from;
  std::string lower = to_lower(trimmed.substr(from));
  for (std::string_view word : kClauseOpeners) {
    if (whole && lower == word) return true;
    // The space before the word makes it a word of its own: "milk and" opens a clause, "land" does
    // not.
    if (lower.size() > word.size() && lower.ends_with(word) &&
        lower[lower.size() - word.size() - 1] == ' ') {
      return true;
    }
  }
  return false;
}

// A comma does not count: text with commas alone is treated as unpunctuated, and
// find_spoken_list_markers then accepts markers anywhere in it.
bool is_punctuated(std::string_view text) {
  return text.find_first_of(".;:!?\n") != std::string_view::npos;
}

std::vector<ListMarker> collect_markers(std::string_view text) {
  std::vector<ListMarker> markers;
  for (const auto& m : cached_regex(kMarkerPattern, false).find_all(text).matches) {
    ListMarker marker;
    marker.start = m.start(0);
    marker.end = m.end(0);
    if (m.group("ord")) {
      marker.value = ordinal_value(*m.group("ord"));
    } else if (m.group("num")) {
      marker.value = number_value(*m.group("num"));
    } else if (m.group("digit")) {
      marker.value = number_value(*m.group("digit"));
    } else if (m.group("last")) {
      marker.isLast = true;
    } else {
      marker.isBullet = true;
    }
    markers.push_back(marker);
  }
  return markers;
}

// The longest run of markers numbered 1, 2, 3, ... (a closing marker may end a run of two or
// more); a new "1" starts the run afresh.
std::vector<ListMarker> numbered_sequence(const std::vector<ListMarker>& kept) {
  std::vector<ListMarker> sequence;
  for (const auto& marker : kept) {
    if (marker.isBullet) continue;
    if (marker.isLast) {
      // With fewer than two numbered markers before it, "finally" is taken as an ordinary word.
      // Once accepted it ends the sequence, and the text after it belongs to the last item.
      if (sequence.size() >= 2) {
        sequence.push_back(marker);
        break;
      }
      continue;
    }
    if (!marker.value) continue;
    // The size plus one is the next number expected. With markers 1, 3, 2 the 3 is passed over,
    // its words stay in the first item, and the 2 continues the sequence.
    if (*marker.value == sequence.size() + 1) {
      sequence.push_back(marker);
    } else if (*marker.value == 1) {
      sequence.assign(1, marker);
    }
  }
  return sequence;
}

std::optional<DetectedList> numbered_reading(std::string_view text,
                                             const std::vector<ListMarker>& kept) {
  auto sequence = numbered_sequence(kept);
  if (sequence.size() < 2) return std::nullopt;
  DetectedList list = list_from_markers(text, sequence, false);
  // A closing marker with nothing after it, as in "first eggs second milk finally", leaves an
  // empty third item. Dropping it still leaves the two items a list needs.
  if (list.items.size() >= 3 && clean_list_item(list.items.back(), false).empty()) {
    list.items.pop_back();
  }
  // Any other item that cleans to nothing rejects the numbered reading, and
  // find_spoken_list_markers goes on to the bullet markers.
  for (const auto& item : list.items) {
    if (clean_list_item(item, false).empty()) return std::nullopt;
  }
  return list;
}

std::string format_intro(std::string_view intro, bool capitalise) {
  std::string text(trim(intro));
  // The \b after the filler words keeps "some" from losing its "so".
  text = replace_all(text, R"((?i)^(?:(?:um+|uh+|so|okay|ok|well|like|basically|and|right)\b[,.]?\s*)+)",
                     "", false);
  text = replace_all(text, R"((?i)(?:[,;]?\s*\b(?:and|so|um+|uh+|okay|like)\b)+\s*[,;]?\s*$)", "",
                     false);
  text = std::string(trim_chars(text, kItemTrimSet));
  // An empty introduction gets no colon, so format_lists adds no line for it.
  if (text.empty()) return text;
  if (capitalise) text = capitalize_if_lowercase(text);
  // Looking at the last byte is enough, since in UTF-8 an ASCII byte is never part of a longer
  // character.
  char last = text.back();
  if (last == '!' || last == '?' || last == ':') return text;
  if (last == '.') {
    text.back() = ':';
    return text;
  }
  return text + ":";
}

// Splits the last item at a sentence end when what follows reads as text after the list.
void split_last_item(std::string& item, std::string& trailing) {
  // Leaves trailing untouched unless the item is split. The sentence mark and the blanks after it
  // go to neither side.
  item = std::string(trim(item));
  auto found = cached_regex(R"([.!?]\s+(?=[A-Z]))", false).find_at(item);
  if (found.found() == false) return;
  std::string_view head = std::string_view(item).substr(0, found.captures.start(0));
  std::string_view tail = trim_spaces_and_tabs(std::string_view(item).substr(found.captures.end(0)));
  // A long head reads as prose rather than an item, and a single word is too little for closing
  // text: "bread. Thanks" stays whole, "bread. See you soon" becomes "bread" and "See you soon".
  if (count_words_between_spaces(head) > 12 || count_words_between_spaces(tail) < 2) return;
  trailing = std::string(tail);
  item = std::string(head);
}

}  // namespace

// Strips lead-in first, then joiners, then edge characters, so the full stop test sees the final
// ending. "thing is, eggs and" becomes "eggs and", then "eggs".
std::string clean_list_item(std::string_view item, bool capitalise) {
  std::string text(trim(item));
  text = replace_all(
      text,
      R"((?i)^(?:[,:;.\-–—)]\s*)*(?:(?:thing|point|step|item|one)\s+(?:is|was|would be)\b\s*)?(?:is\b\s*)?[,:\-–—]?\s*)",
      "", false);
  text = replace_all(text, R"((?i)[,;]?\s*\b(?:and|then|and then|also|plus|um|uh|so|okay)\s*[,;]?$)",
                     "", false);
  text = std::string(trim_chars(text, kItemTrimSetWithBreak));
  // The first sentence mark must also be the last character, which limits this to one sentence:
  // "Buy milk." loses its full stop, "Stop. Go." keeps both.
  if (!text.empty() && text.back() == '.' &&
      text.find_first_of(".!?") == text.size() - 1 && count_words_between_spaces(text) <= 12) {
    text.pop_back();
  }
  if (capitalise) text = capitalize_if_lowercase(text);
  return text;
}

// In "first eggs second milk" the markers cover bytes 0 to 5 and 11 to 17, which gives the items "
// eggs " and " milk". Their blanks are left for clean_list_item.
DetectedList list_from_markers(std::string_view text, const std::vector<ListMarker>& markers,
                               bool bulleted) {
  DetectedList list;
  list.intro = std::string(text.substr(0, markers.front().start));
  for (std::size_t i = 0; i < markers.size(); ++i) {
    std::size_t from = markers[i].end;
    std::size_t to = i + 1 < markers.size() ? markers[i + 1].start : text.size();
    // The comparison keeps the unsigned subtraction from wrapping if markers should touch or
    // overlap.
    list.items.emplace_back(text.substr(from, to > from ? to - from : 0));
  }
  list.bulleted = bulleted;
  list.spokenBullets = bulleted;
  return list;
}

std::optional<DetectedList> find_written_list(std::string_view text) {
  const Regex& line_mark = cached_regex(kWrittenLine, false);
  std::vector<std::string_view> intro_lines;
  std::vector<std::string_view> trailing_lines;
  DetectedList list;
  bool all_numbered = true;
  std::size_t pos = 0;
  while (true) {
    std::size_t cut = text.find('\n', pos);
    std::string_view line = text.substr(pos, cut == std::string_view::npos ? text.size() - pos : cut - pos);
    auto found = line_mark.find_at(line);
    bool matches = found.found();
    // Lines fall into three phases: introduction until the first marked line, then items, then
    // trailing text. Blank lines among the items are dropped. Once trailing text has begun, even a
    // marked line belongs to it.
    if (list.items.empty() && !matches) {
      intro_lines.push_back(line);
    } else if (matches && trailing_lines.empty()) {
      list.items.emplace_back(line.substr(found.captures.end(0)));
      // One line with a bullet is enough to make the whole list bulleted.
      if (!found.captures.matched(1)) all_numbered = false;
    } else if (!trailing_lines.empty() || !trim_spaces_and_tabs(line).empty()) {
      trailing_lines.push_back(line);
    }
    if (cut == std::string_view::npos) break;
    pos = cut + 1;
  }
  if (list.items.size() < 2) return std::nullopt;
  auto join = [](const std::vector<std::string_view>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i > 0) out += '\n';
      out += lines[i];
    }
    return out;
  };
  list.intro = join(intro_lines);
  list.trailing = std::string(trim(join(trailing_lines)));
  list.bulleted = !all_numbered;
  return list;
}

std::optional<DetectedList> find_spoken_list_markers(std::string_view text) {
  bool punctuated = is_punctuated(text);
  std::vector<ListMarker> kept;
  for (const auto& marker : collect_markers(text)) {
    // In punctuated text "first" counts only at the start of a clause, so "she came first." yields
    // no marker. Bullet phrases are accepted anywhere.
    if (marker.isBullet || !punctuated || opens_clause(text.substr(0, marker.start))) {
      kept.push_back(marker);
    }
  }
  if (auto numbered = numbered_reading(text, kept)) return numbered;
  std::vector<ListMarker> bullets;
  for (const auto& marker : kept) {
    if (marker.isBullet) bullets.push_back(marker);
  }
  if (bullets.empty()) return std::nullopt;
  return list_from_markers(text, bullets, true);
}

// The counted enumeration is read as if its introduction were "^.*?" before the head: the first
// place, from the start of the first line on, where the rest of the pattern matches. Searching the
// places one by one (each with its own backtracking limit) and knowing, for each place where the
// items could start, whether the items and end can run to the end of the text, keeps the cost linear
// in the length of the text; one search over the whole text hit the limit on long lines.
std::optional<CountedMatch> match_counted_enumeration(std::string_view text) {
  // The items may not start with, nor run past, a sentence end that a line break follows later on
  // (the end group cannot cross a line break); so they must start after the last such mark.
  auto is_end_mark = [](char c) { return c == '.' || c == '?' || c == '!'; };
  std::size_t last_break = text.rfind('\n');
  std::size_t last_mark = last_break == std::string_view::npos
                              ? std::string_view::npos
                              : text.substr(0, last_break).find_last_of(".?!");
  // The callout in kCountedPattern asks this gate with the byte offset where the items would
  // start. The size check comes first because that offset may be the end of the text.
  SearchGate items_can_start = [&](std::size_t at) {
    return at < text.size() && !is_end_mark(text[at]) && (last_mark == std::string_view::npos || at > last_mark);
  };
  std::size_t first_break = text.find('\n');  // the introduction cannot cross a line break
  SearchText subject(text);
  const Regex& pattern = cached_regex(kCountedPattern, false);
  for (const auto& start : cached_regex(kCountStart, true).find_all(subject).matches) {
    // Without a line break first_break is npos, the largest value, so the loop runs through all
    // starts.
    if (start.start() > first_break) break;
    auto found = pattern.find_at(subject, start.start(), items_can_start);
    if (found.status == SearchStatus::Error) return std::nullopt;
    if (!found.found()) continue;
    const Captures& m = found.captures;
    std::size_t head_end = m.end(pattern.group_index("head").value_or(0));
    // The introduction reaches back to the start of the text, not just to the count word. The
    // views point into text, not into the local subject, so they stay valid after the return.
    return CountedMatch{text.substr(0, head_end), m.group("n").value_or(""), m.group("rest").value_or(""),
                        m.group("end")};
  }
  return std::nullopt;
}

std::optional<DetectedList> find_counted_enumeration(std::string_view input) {
  auto found = match_counted_enumeration(trim(input));
  if (!found) return std::nullopt;
  auto count = number_value(found->count);
  // Turns the last joiner into a comma: "eggs, milk and bread" becomes "eggs, milk, bread". The
  // lookahead allows no later comma, so "salt and pepper, eggs" keeps its "and".
  std::string rest = replace_all(found->items, R"(,?\s+(?:and|or|plus)\s+(?=[^,]+$))", ", ", true);
  DetectedList list;
  std::size_t pos = 0;
  while (true) {
    std::size_t comma = rest.find(',', pos);
    std::string_view piece = trim_spaces_and_tabs(
        std::string_view(rest).substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
    if (!piece.empty()) list.items.emplace_back(piece);
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  // The announced count must equal the pieces found; "three things" followed by two or four pieces
  // is left as prose.
  if (!count || list.items.size() != *count) return std::nullopt;
  for (const auto& item : list.items) {
    if (count_words_between_spaces(item) > 8) return std::nullopt;
  }
  list.intro = std::string(found->intro) + ":";
  // "three steps" gives a numbered list, "three things" a bulleted one. The word may stand
  // anywhere in the introduction.
  list.bulleted = to_lower(found->intro).find("step") == std::string::npos;
  if (found->end) {
    // The end starts with the mark that closed the items: ". Thanks!" is cut to "Thanks" and
    // stored as "Thanks.", while a lone "." leaves no trailing text.
    std::string_view end = trim_chars(*found->end, U".?! ");
    if (!end.empty()) list.trailing = std::string(end) + ".";
  }
  return list;
}

std::string format_lists(std::string_view text, std::string_view bullet, bool capitalise) {
  std::optional<DetectedList> found = find_written_list(text);
  if (!found) found = find_spoken_list_markers(text);
  if (!found) found = find_counted_enumeration(text);
  if (!found) return std::string(text);
  DetectedList& list = *found;
  bool accepted = list.items.size() >= 2 ||
                  (!list.items.empty() && list.bulleted && list.spokenBullets);
  if (!accepted) return std::string(text);

  std::vector<std::string> lines;
  std::string intro = format_intro(list.intro, capitalise);
  if (!intro.empty()) lines.push_back(std::move(intro));
  std::string trailing(trim(list.trailing));
  unsigned counter = 0;
  for (std::size_t i = 0; i < list.items.size(); ++i) {
    std::string item = list.items[i];
    // Only a last item without known trailing text may still hide some; a finder that filled
    // trailing has already settled where the list ends.
    if (i + 1 == list.items.size() && trailing.empty()) {
      split_last_item(item, trailing);
    } else {
      item = std::string(trim(item));
    }
    item = clean_list_item(item, capitalise);
    // Skipping before the counter goes up keeps the numbers free of gaps.
    if (item.empty()) continue;
    ++counter;
    if (list.bulleted) {
      lines.push_back(std::string(bullet) + item);
    } else {
      lines.push_back(std::to_string(counter) + ". " + item);
    }
  }

  // Markers without any item ("bullet point" alone) make no list; the words stay as said.
  if (counter == 0) return std::string(text);

  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  if (!trailing.empty()) {
    out += "\n\n";
    out += capitalise ? capitalize_if_lowercase(trailing) : trailing;
  }
  return out;
}

}  // namespace quintava
