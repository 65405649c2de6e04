#include "dictation/voice_edit.h"

#include <algorithm>
#include <array>

#include "base/unicode.h"
#include "text/helpers.h"
#include "text/re.h"

namespace quintava {

namespace {

constexpr std::array<std::string_view, 8> kUndoPhrases = {
    "undo that",    "scratch it",         "delete that",         "remove that",
    "scratch that", "delete that please", "scratch that please", "delete what i just said",
};

constexpr std::array<std::string_view, 5> kExcludedOldPhrases = {"it", "this", "that", "the tone", "the text"};

// An optional opening and closing quote around a spoken phrase: straight or curly double quotes.
#define QV_OPEN "[\"\u201C]?"
#define QV_CLOSE "[\"\u201D]?"

constexpr std::array<std::string_view, 2> kReplacePatterns = {
    "(?i)^(?:(?:can you |please )?(?:change|replace|swap))\\s+" QV_OPEN "(.{1,40}?)" QV_CLOSE
    "\\s+(?:to|with|for)\\s+" QV_OPEN "(.{1,40}?)" QV_CLOSE "$",
    "(?i)^" QV_OPEN "(.{1,30}?)" QV_CLOSE "\\s+should (?:be|say)\\s+" QV_OPEN "(.{1,30}?)" QV_CLOSE "$",
};

#undef QV_OPEN
#undef QV_CLOSE

// What an edit instruction is about.
#define QV_TARGET "(that|it|this|the last (?:one|sentence|part|bit)|what i (?:just )?said)"
#define QV_POLITE "^(?:can you |please )?"

constexpr std::array<std::string_view, 7> kEditPatterns = {
    QV_POLITE "make " QV_TARGET
              " (?:sound |a (?:bit|little) |much |more |less )*(shorter|longer|formal|casual|friendlier|friendly|"
              "polite|politer|simpler|clearer|warmer|professional|concise|crisper|stronger|softer|funnier|better|"
              "nicer|polished|a question|one line|bullet points|a list)\\b",
    QV_POLITE
    "(shorten|lengthen|rewrite|rephrase|reword|simplify|summari[sz]e|tidy up|clean up|polish|formalise|"
    "formalize|expand) " QV_TARGET "\\b",
    QV_POLITE "fix (?:the )?(?:grammar|spelling|tone|punctuation)(?: in| of)? " QV_TARGET "\\b",
    QV_POLITE "(?:translate|convert|put|write) " QV_TARGET " (?:in|into|to) [a-z]+\\b",
    QV_POLITE "(?:turn|change|make) " QV_TARGET
              " into (?:a |an )?(list|bullet points|bullets|email|message|question|tweet|paragraph|table)\\b",
    QV_POLITE "add (?:a |an )?.{1,30} (?:at the (?:end|start|beginning)|to (?:that|it|this))$",
    QV_POLITE
    "(?:remove|delete|drop|cut) (?:the )?(?:last sentence|first sentence|last line|word .{1,20}|"
    "part about .{1,30})$",
};

#undef QV_TARGET
#undef QV_POLITE

template <std::size_t N>
bool one_of(std::string_view text, const std::array<std::string_view, N>& list) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

// A lower-cased copy of a text that remembers, for every character of the text, where it starts
// in the text and where its lower-case form starts in the copy (plus one entry for the end), so
// that a range found in the copy maps back even where lower-casing changes a character's length.
struct LoweredText {
  std::string lower;
  std::vector<std::size_t> lower_starts;
  std::vector<std::size_t> text_starts;

  explicit LoweredText(std::string_view text) {
    std::string by_char;
    for (std::size_t pos = 0; pos < text.size();) {
      text_starts.push_back(pos);
      lower_starts.push_back(by_char.size());
      std::string one;
      append_utf8(one, next_code_point(text, pos));
      by_char += to_lower(one);
    }
    text_starts.push_back(text.size());
    lower_starts.push_back(by_char.size());
    // Lower-casing the whole text gets the final sigma right; its one context rule never changes a
    // length, but the per-character form stands in should the two ever differ in size.
    lower = to_lower(text);
    if (lower.size() != by_char.size()) lower = std::move(by_char);
  }

  // The character index whose lower-case form starts at `offset` in the copy, if one does.
  std::optional<std::size_t> char_at_lower(std::size_t offset) const {
    auto it = std::lower_bound(lower_starts.begin(), lower_starts.end(), offset);
    if (it == lower_starts.end() || *it != offset) return std::nullopt;
    // Characters whose lower-case form is empty share an offset; the first of them starts the range.
    return static_cast<std::size_t>(it - lower_starts.begin());
  }
};

bool alphanumeric(std::optional<char32_t> c) { return c && is_alphanumeric(*c); }

struct ByteRange {
  std::size_t start = 0;
  std::size_t end = 0;
};

// The range of `text` to replace: the first occurrence of the lower-cased phrase that starts and
// ends on whole characters and stands as whole words, else the first that starts and ends on whole
// characters.
std::optional<ByteRange> find_phrase(std::string_view old_phrase, std::string_view text) {
  const std::string needle = to_lower(old_phrase);
  if (needle.empty()) return ByteRange{0, 0};
  const LoweredText lowered(text);
  std::optional<ByteRange> first;
  for (auto pos = lowered.lower.find(needle); pos != std::string::npos; pos = lowered.lower.find(needle, pos + 1)) {
    auto from = lowered.char_at_lower(pos);
    auto to = lowered.char_at_lower(pos + needle.size());
    if (!from || !to) continue;  // the match cuts a character's lower-case form in two
    ByteRange range{lowered.text_starts[*from], lowered.text_starts[*to]};
    if (!alphanumeric(char_before(text, range.start)) && !alphanumeric(char_at(text, range.end))) return range;
    if (!first) first = range;
  }
  return first;
}

bool starts_upper_case(std::string_view text) {
  auto c = first_char(text);
  return c && ((*c >= U'A' && *c <= U'Z') || is_uppercase(*c));
}

}  // namespace

std::string normalize_utterance(std::string_view text) {
  std::string lower = to_lower(text);
  std::string bare = replace_all(lower, "[.,!?;:]", "", false);
  return replace_all(trim(bare), "\\s+", " ", false);
}

bool is_undo_phrase(std::string_view utterance) { return one_of(normalize_utterance(utterance), kUndoPhrases); }

std::optional<ReplaceCommand> parse_replace_command(std::string_view utterance) {
  std::string_view s = trim(utterance);
  while (!s.empty() && (s.back() == '.' || s.back() == '!' || s.back() == '?')) s.remove_suffix(1);
  for (auto pattern : kReplacePatterns) {
    auto found = cached_regex(pattern, false).find_at(s);
    if (!found.found()) continue;
    std::string old_phrase(trim(found.captures.get(1)));
    std::string new_phrase(trim(found.captures.get(2)));
    if (one_of(to_lower(old_phrase), kExcludedOldPhrases) || old_phrase.empty() || new_phrase.empty() ||
        equal_ignoring_ascii_case(old_phrase, new_phrase)) {
      return std::nullopt;
    }
    return ReplaceCommand{std::move(old_phrase), std::move(new_phrase)};
  }
  return std::nullopt;
}

std::optional<std::string> replace_case_insensitive(std::string_view old_phrase, std::string_view new_phrase,
                                                    std::string_view text) {
  auto range = find_phrase(old_phrase, text);
  if (!range) return std::nullopt;
  const bool capital = !old_phrase.empty() && starts_upper_case(text.substr(range->start));
  std::string out(text.substr(0, range->start));
  out += capital ? capitalize_first(new_phrase) : std::string(new_phrase);
  out += text.substr(range->end);
  return out;
}

std::optional<std::string> apply_replace_command(const std::optional<ReplaceCommand>& command, std::string_view text) {
  if (!command) return std::nullopt;
  return replace_case_insensitive(command->first, command->second, text);
}

bool parse_edit_command(std::string_view utterance, std::string_view previous_text) {
  const std::string u = normalize_utterance(utterance);
  const auto spaces = std::count(u.begin(), u.end(), ' ');
  if (spaces < 1 || spaces > 13) return false;
  if (auto command = parse_replace_command(utterance)) {
    return replace_case_insensitive(command->first, command->second, previous_text).has_value();
  }
  return std::any_of(kEditPatterns.begin(), kEditPatterns.end(),
                     [&](std::string_view pattern) { return cached_regex(pattern, false).is_match(u); });
}

std::string_view scratch_label() { return "scratch"; }

std::string_view tail_from(std::string_view text, std::size_t offset) {
  return text.substr(std::min(offset, text.size()));
}

std::vector<std::string> normalize_words(std::string_view text) {
  std::vector<std::string> words;
  std::string run;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const char32_t c = next_code_point(text, pos);
    if (is_alphanumeric(c)) {
      run.append(text.substr(start, pos - start));
    } else if (!run.empty()) {
      words.push_back(std::move(run));
      run.clear();
    }
  }
  if (!run.empty()) words.push_back(std::move(run));
  return words;
}

std::string normalize_for_match(std::string_view text) {
  std::string out;
  for (const auto& word : normalize_words(to_lower(text))) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

}  // namespace quintava
