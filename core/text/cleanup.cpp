// The fast road for short clean utterances and the check of the chat model's reply.
#include "text/cleanup.h"

#include <algorithm>
#include <array>

#include "text/regional.h"
#include "text/swear_words.h"
#include "base/unicode.h"

namespace quintava {
namespace {

// Skipped when looking for the word that opens a transcript, and left out of the coverage count.
// "you know" appears as two entries because the text is compared word by word.
constexpr std::array<std::string_view, 12> kFillerWords{"um",  "uh",  "er",  "ah",  "so",   "umm",
                                                        "uhh", "erm", "hmm", "you", "like", "know"};

// Contractions match as well, since lowercase_words splits "what's" into "what" and "s".
constexpr std::array<std::string_view, 24> kQuestionWords{
    "what",  "whom",  "when",   "will", "were", "does", "have", "whose", "where", "which", "could", "would",
    "shall", "should", "why",   "how",  "who",  "can",  "are",  "was",   "did",   "has",   "is",    "do"};

// Ignored by the coverage test when the reply has digits: "twenty five" written as "25" is not a
// loss of words.
constexpr std::array<std::string_view, 43> kNumberWords{
    "zero",    "one",     "two",      "three",   "four",   "five",     "six",    "seven",   "eight",
    "nine",    "ten",     "eleven",   "twelve",  "thirteen", "fourteen", "fifteen", "sixteen", "seventeen",
    "eighteen", "nineteen", "twenty",  "thirty",  "forty",  "fifty",    "sixty",  "seventy", "eighty",
    "ninety",  "hundred", "thousand", "lakh",    "lakhs",  "crore",    "crores", "million", "billion",
    "rupees",  "rupee",   "dollars",  "dollar",  "percent", "point",   "and"};

// One of these anywhere sends the utterance to the model, as it may be a filler, a correction, or
// spoken punctuation or money that has to be rewritten.
constexpr std::array<std::string_view, 28> kFastStopWords{
    "um",    "umm",    "uh",    "uhh",    "er",    "erm",   "ah",     "hmm",       "like",   "actually",
    "wait",  "sorry",  "scratch", "dot",  "rupees", "rupee", "lakh",  "lakhs",     "crore",  "crores",
    "comma", "period", "colon", "semicolon", "bullet", "dash", "quote", "unquote"};

// Held apart from the single words because their parts are ordinary alone: "you" or "line" must
// not rule out the fast road.
constexpr std::array<std::string_view, 9> kFastStopPhrases{
    "at the rate", "i mean",           "no wait",  "new line", "new paragraph", "question mark",
    "exclamation point", "you know", "or rather"};

// The comparison is exact, so callers have to pass lower-case words.
template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

bool has_numeric_char(std::string_view text) {
  // The loop has no step of its own; next_code_point moves pos past the character it reads.
  for (std::size_t pos = 0; pos < text.size();)
    if (is_numeric(next_code_point(text, pos))) return true;
  return false;
}

bool all_numeric(std::string_view word) {
  if (word.empty()) return false;
  for (std::size_t pos = 0; pos < word.size();)
    if (!is_numeric(next_code_point(word, pos))) return false;
  return true;
}

// With grammar fixing on, only very short texts can skip the model, because the fast road corrects
// no grammar.
std::size_t word_limit(const PromptOptions& options) { return options.fixGrammar ? 4 : 25; }

// Joins the words with a space on both sides of each, so phrases match whole words only.
// Punctuation is already gone: "No, wait" becomes " no wait " and is found.
bool has_stop_phrase(const std::vector<std::string>& words) {
  std::string joined = " ";
  for (const auto& w : words) joined += w + " ";
  for (auto phrase : kFastStopPhrases)
    if (joined.find(" " + std::string(phrase) + " ") != std::string::npos) return true;
  return false;
}

// Each test can only demand the model; the fast road is open when none does. The empty check must
// come first, because it guarantees that first_char below has a character to return.
bool needs_model(const PromptOptions& options, std::string_view trimmed, const std::vector<std::string>& words) {
  if (words.empty() || words.size() > word_limit(options)) return true;
  if (!options.customInstructions.empty() || has_output_language(options)) return true;
  // A text that the swear filter would change contains something to remove, which is left to the
  // model.
  if (options.profanity == Profanity::cleanUp && filter_swear_words(trimmed, Profanity::cleanUp) != trimmed)
    return true;
  for (const auto& w : words)
    if (contains(kFastStopWords, w)) return true;
  if (has_stop_phrase(words)) return true;
  char32_t first = *first_char(trimmed);
  // A lower-case start means the capitalisation still needs work, so only an upper-case letter or
  // a number may open a fast-road text.
  return !is_uppercase(first) && !is_numeric(first);
}

std::string remove_trailing_dots(std::string text) {
  while (text.ends_with('.')) text.pop_back();
  return text;
}

bool ends_alphanumeric(std::string_view text) {
  auto last = char_before(text, text.size());
  return last && is_alphanumeric(*last);
}

// The tone's ending for a fast-road text.
std::string fast_tone_ending(std::string text, Tone tone, std::size_t word_count) {
  switch (tone) {
    case Tone::casual:
      // The full stop goes only if it is the first end mark in the text: "See you soon." loses it,
      // while "Yes. Go." keeps both, since the first mark is at 3 and not at 7.
      if (word_count < 9 && text.ends_with('.') &&
          text.find_first_of(".!?") == text.size() - 1)
        text.pop_back();
      return text;
    case Tone::veryCasual: return remove_trailing_dots(to_lower(text));
    case Tone::formal:
    case Tone::prompt:
      // Text that already ends in a mark, such as "Done!", is left alone.
      if (ends_alphanumeric(text)) text += '.';
      return text;
  }
  return text;
}

// Drops one pair of surrounding double quotes unless the transcript itself is quoted.
std::string clean_reply(std::string_view reply, std::string_view transcript) {
  std::string cleaned(trim(reply));
  cleaned = remove_all(cleaned, "<transcript>");
  cleaned = remove_all(cleaned, "</transcript>");
  // Trims again because removing the tags uncovers the line breaks that stood inside them.
  cleaned = std::string(trim(cleaned));
  // The length check keeps a lone quote from counting as both the opening and the closing one.
  if (char_count(cleaned) >= 2 && cleaned.starts_with('"') && cleaned.ends_with('"') &&
      (transcript.empty() || !transcript.starts_with('"')))
    cleaned = cleaned.substr(1, cleaned.size() - 2);
  return cleaned;
}

// A transcript that asks a question must stay one.
bool passes_question_test(const std::vector<std::string>& transcript_words, std::string_view reply) {
  // The first word that is no filler decides, and the loop ends there: "um so what time" is judged
  // by "what". With fillers only, the test passes.
  for (const auto& w : transcript_words) {
    if (contains(kFillerWords, w)) continue;
    return !contains(kQuestionWords, w) || reply.find('?') != std::string_view::npos;
  }
  return true;
}

// Limits the share of reply words that the transcript and the allowed words do not explain.
// Numbers are never novel, and a repeated novel word counts each time. Of four words one may be
// new (0.25), but not two (0.5).
bool passes_novelty_test(const std::vector<std::string>& reply_words,
                         const std::unordered_set<std::string>& known) {
  if (reply_words.size() < 4) return true;
  std::size_t novel = 0;
  for (const auto& w : reply_words)
    if (!known.contains(w) && !all_numeric(w)) ++novel;
  return static_cast<double>(novel) / static_cast<double>(reply_words.size()) <= 0.35;
}

// Requires that at least half of the transcript's content words return in the reply, in any order.
// With six such words three are enough. Below six the test passes, since a few dropped words would
// weigh too much.
bool passes_coverage_test(const std::vector<std::string>& transcript_words,
                          const std::vector<std::string>& reply_words, bool reply_has_digit) {
  std::unordered_set<std::string> in_reply(reply_words.begin(), reply_words.end());
  std::size_t content = 0, covered = 0;
  for (const auto& w : transcript_words) {
    if (!is_content_word(w, reply_has_digit)) continue;
    ++content;
    if (in_reply.contains(w)) ++covered;
  }
  if (content < 6) return true;
  return static_cast<double>(covered) / static_cast<double>(content) >= 0.5;
}

}  // namespace

// Lower-cases first, then copies whole code points, so multi-byte letters stay intact. "Don't
// stop" gives "don", "t" and "stop".
std::vector<std::string> lowercase_words(std::string_view text) {
  std::string lower = to_lower(text);
  std::vector<std::string> words;
  std::string current;
  for (std::size_t pos = 0; pos < lower.size();) {
    std::size_t start = pos;
    char32_t cp = next_code_point(lower, pos);
    if (is_alphanumeric(cp)) {
      current.append(lower, start, pos - start);
    } else if (!current.empty()) {
      words.push_back(std::move(current));
      // A moved-from string has an unspecified value, so it is cleared before the next word is
      // collected.
      current.clear();
    }
  }
  // The last word has no separator after it and must be added here.
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

std::optional<std::string> fast_clean_up(const PromptOptions& options) {
  std::string_view trimmed = trim(options.text);
  auto words = lowercase_words(trimmed);
  // Also covers blank input: it has no words, so needs_model returns true and nothing is returned.
  if (needs_model(options, trimmed, words)) return std::nullopt;
  std::string text = fast_tone_ending(std::string(trimmed), options.tone, words.size());
  return apply_regional_format(text, options.regional);
}

bool is_question_word(std::string_view word) { return contains(kQuestionWords, word); }

// Fillers never count; number words count only while the reply has no digits that could stand for
// them.
bool is_content_word(std::string_view word, bool reply_has_digit) {
  if (contains(kFillerWords, word)) return false;
  return !(reply_has_digit && contains(kNumberWords, word));
}

std::string remove_all(std::string_view text, std::string_view literal) {
  // An empty literal would be found at every position without moving pos, and the loop would never
  // end.
  if (literal.empty()) return std::string(text);
  std::string out;
  std::size_t pos = 0;
  while (true) {
    auto hit = text.find(literal, pos);
    if (hit == std::string_view::npos) break;
    out.append(text, pos, hit - pos);
    // The search goes on behind the match, so text joined by a removal is not looked at again:
    // removing "ab" from "aabb" leaves "ab".
    pos = hit + literal.size();
  }
  out.append(text.substr(pos));
  return out;
}

std::optional<std::string> accept_llm_reply(std::string_view reply, std::string_view transcript,
                                            const std::unordered_set<std::string>& allowed_words, bool translate,
                                            bool prompt_tone) {
  std::string cleaned = clean_reply(reply, transcript);
  if (cleaned.empty()) return std::nullopt;
  std::size_t reply_chars = char_count(cleaned);
  std::size_t transcript_chars = char_count(transcript);
  // A translation shares few words with its transcript, so only its length is checked. A
  // transcript of 30 characters allows 4 * 30 + 40 = 160.
  if (translate) {
    if (reply_chars <= 4 * transcript_chars + 40) return cleaned;
    return std::nullopt;
  }
  // The fixed 40 gives short transcripts room for punctuation and corrections: 30 characters allow
  // 100.
  if (reply_chars > 2 * transcript_chars + 40) return std::nullopt;

  auto transcript_words = lowercase_words(transcript);
  auto reply_words = lowercase_words(cleaned);
  std::unordered_set<std::string> known(transcript_words.begin(), transcript_words.end());
  // Reply words are lower-cased before the lookup, so an allowed word has an effect only in lower
  // case.
  known.insert(allowed_words.begin(), allowed_words.end());

  // The prompt tone may turn a question into a request, so it is exempt.
  if (!prompt_tone && !passes_question_test(transcript_words, cleaned)) return std::nullopt;
  if (!passes_novelty_test(reply_words, known)) return std::nullopt;
  if (!passes_coverage_test(transcript_words, reply_words, has_numeric_char(cleaned))) return std::nullopt;
  return cleaned;
}

}  // namespace quintava
