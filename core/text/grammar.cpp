/*
 * Corrects common slips of English grammar with an ordered series of regex replacements, each
 * working on the result of the one before. Articles come first, then missing apostrophes, verb
 * agreement and double negatives, and last the capitals, which the very casual tone skips. The
 * order matters because later patterns look for "n't" with its apostrophe: "he dont" must become
 * "he don't" before it can become "he doesn't".
 */
#include "text/grammar.h"

#include <array>
#include <cctype>
#include <string>
#include <vector>

#include "text/re.h"
#include "text/rule_filter.h"
#include "text/spoken.h"
#include "base/unicode.h"

namespace quintava {

namespace {

constexpr std::string_view kVowelExceptions = R"((?:uni|use|usu|uti|ure|euro|eu|one|once|ufo|ubi|uk\b))";
constexpr std::string_view kSilentH = R"((?:hour|honest|honou?r|heir))";
// Group 1 is the negator, group 2 up to two words before the negative, each with its trailing
// white space. That is why the replacement puts no blank after "$2".
constexpr std::string_view kNegator =
    R"(\b((?:do|does|did|can|could|would|should|wo|is|are|was|were|have|has|had)n't|never|cannot)\s+((?:\w+\s+){0,2}?))";

struct Pair {
  const char* from;
  const char* to;
};

// Whole words are replaced without regard to context, so adding a form that is also a correct
// word, such as "were" for "we're", would damage good text.
constexpr std::array<Pair, 22> kContractions{{
    {"dont", "don't"},       {"doesnt", "doesn't"},   {"didnt", "didn't"},
    {"cant", "can't"},       {"isnt", "isn't"},       {"arent", "aren't"},
    {"wasnt", "wasn't"},     {"werent", "weren't"},   {"havent", "haven't"},
    {"hasnt", "hasn't"},     {"hadnt", "hadn't"},     {"couldnt", "couldn't"},
    {"shouldnt", "shouldn't"}, {"wouldnt", "wouldn't"}, {"theyre", "they're"},
    {"youre", "you're"},     {"thats", "that's"},     {"whats", "what's"},
    {"im", "I'm"},           {"ive", "I've"},         {"youve", "you've"},
    {"weve", "we've"},
}};

constexpr std::array<Pair, 4> kDoubleNegatives{{
    {"nothing", "anything"},
    {"nobody", "anybody"},
    {"nowhere", "anywhere"},
    {"no one", "anyone"},
}};

// The final dot is left out because the caller passes the text before the mark. The blank in " vs"
// demands a separate word.
constexpr std::array<std::string_view, 6> kAbbreviationEndings{"a.m", "p.m", "e.g", "i.e", "etc",
                                                               " vs"};

std::string cat(std::string_view a, std::string_view b, std::string_view c = {},
                std::string_view d = {}, std::string_view e = {}) {
  std::string out;
  out.append(a).append(b).append(c).append(d).append(e);
  return out;
}

bool ends_with_abbreviation(std::string_view lower) {
  for (std::string_view ending : kAbbreviationEndings) {
    if (lower.ends_with(ending)) return true;
  }
  return false;
}

// Upper-cases the first letter after ".", "!" or "?" and white space, except after a common
// abbreviation such as "p.m." or "e.g.".
std::string capitalize_sentence_starts(std::string text) {
  const Regex& re = cached_regex(R"(([.!?])\s+([a-z]))", false);
  std::vector<std::size_t> letters;
  for (const auto& m : re.find_all(text).matches) {
    std::size_t mark = m.start(1);
    std::size_t from = mark;
    // Five characters cover the longest ending, which has three. In "at 5 p.m. we met" the window
    // is "5 p.m", so "we" keeps its small letter.
    for (int i = 0; i < 5 && from > 0; ++i) from = previous_boundary(text, from);
    if (ends_with_abbreviation(to_lower(std::string_view(text).substr(from, mark - from)))) continue;
    letters.push_back(m.start(2));
  }
  for (std::size_t pos : letters) {
    // One ASCII letter replaces another, so the collected offsets stay valid.
    text[pos] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[pos])));
  }
  return text;
}

}  // namespace

std::string fix_grammar(std::string_view input, Tone tone) {
  std::string text = fix_spoken_english(input);

  text = replace_all(text, cat(R"(\b([Aa])\s+(?!)", kVowelExceptions, R"()(?=[aeiouAEIOU][a-z]))"),
                     "$1n ", false);
  text = replace_all(text, cat(R"(\b([Aa])\s+(?=)", kSilentH, ")"), "$1n ", true);
  // The consonant range includes h, so the silent-h lookahead is what keeps the "an hour" made
  // just above, while "an house" becomes "a house".
  text = replace_all(text,
                     cat(R"(\b([Aa])n\s+(?=(?:)", kVowelExceptions,
                         R"()|[b-df-hj-np-tv-z][a-z])(?!)", kSilentH, ")"),
                     "$1 ", false);

  RuleFilter filter;
  for (const auto& row : kContractions) {
    if (!filter.may_match(text, row.from)) continue;
    text = replace_all(text, cat(R"(\b)", row.from, R"(\b)"), row.to, true);
  }
  text = replace_all(text, R"(\b(he|she|it|this|that)\s+don't\b)", "$1 doesn't", true);
  text = replace_all(text, R"(\b(we|they|you)\s+was\b)", "$1 were", true);
  text = replace_all(text, R"(\bI\s+is\b)", "I am", false);
  for (const auto& row : kDoubleNegatives) {
    if (!filter.may_match(text, row.from)) continue;
    // For example, "don't know nothing" becomes "don't know anything".
    text = replace_all(text, cat(kNegator, row.from, R"(\b)"), cat("$1 $2", row.to), true);
  }

  if (tone == Tone::veryCasual) return text;
  // The lookahead leaves "i.e." in lower case.
  text = replace_all(text, R"(\bi\b(?!\.))", "I", false);
  text = replace_all(text, R"(\bi'(m|ve|ll|d)\b)", "I'$1", true);
  return capitalize_sentence_starts(std::move(text));
}

}  // namespace quintava
