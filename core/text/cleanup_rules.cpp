// The rule-based clean-up used when the chat model cannot be.
#include "text/cleanup.h"
#include "text/helpers.h"
#include "text/re.h"
#include "text/rule_filter.h"
#include "base/unicode.h"

namespace quintava {
namespace {

struct Rule {
  std::string_view pattern;
  std::string_view replacement;
  bool case_insensitive;
  std::string_view needle = {};  // a word every match holds (see RuleFilter); empty: none
};

constexpr Rule kRules[] = {
    // Fillers, with a comma or full stop right after them and the white space that follows.
    {R"(\b(?:um+|uh+|erm+|er|ah+|hmm+|mm+)\b[,.]?\s*)", "", true},
    // A word corrected on the spot: only the corrected word remains.
    {R"(\b[\w']+(?:\s+(?:a\.?m\.?|p\.?m\.?))?[,.]?\s+(?:no wait|wait no|no no|actually no|sorry no|no sorry)\b[,.]?\s+)",
     "", true},
    {R"(\b[\w']+,\s+I mean,?\s+)", "", true, "i mean"},
    // A word repeated at once becomes one copy; "had had" and "that that" are proper English.
    {R"(\b(?!(?:had|that)\b)(\w+)(?:\s+\1\b)+)", "$1", true},
    // Lead-ins at the very start.
    {R"(^\s*(?:(?:so\s+)?(?:basically|okay|ok|well)\b,?\s+)+(?=\w))", "", true},
    {R"(\s*\bnew paragraph\b[.,]?\s*)", "\n\n", true, "new paragraph"},
    {R"(\s*\bnew line\b[.,]?\s*)", "\n", true, "new line"},
    {R"([ \t]{2,})", " ", false},
};

// The text up to its first word and the character after it: its lower-cased words begin with the
// first of the whole text's, so a check of the first word need not lower-case and split the rest.
std::string_view through_first_word(std::string_view text) {
  bool in_word = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const bool word_char = is_alphanumeric(next_code_point(text, pos));
    if (word_char) in_word = true;
    if (!word_char && in_word) return text.substr(0, pos);
  }
  return text;
}

bool starts_with_question_word(std::string_view text) {
  auto words = lowercase_words(through_first_word(text));
  return !words.empty() && is_question_word(words.front());
}

}  // namespace

std::string clean_up_by_rules(std::string_view text, Tone tone) {
  std::string out(text);
  RuleFilter filter;
  for (const auto& rule : kRules) {
    if (filter.may_match(out, rule.needle))
      out = replace_all(out, rule.pattern, rule.replacement, rule.case_insensitive);
  }
  out = std::string(trim(out));
  if (out.empty()) return out;

  if (tone == Tone::veryCasual) {
    out = to_lower(out);
    while (out.ends_with('.')) out.pop_back();
    if (out.empty()) return out;
  } else {
    out = capitalize_first(out);
  }

  auto last = char_before(out, out.size());
  if (last && is_alphanumeric(*last)) {
    if (starts_with_question_word(out))
      out += '?';
    else if (tone == Tone::formal || tone == Tone::prompt)
      out += '.';
  }
  return out;
}

}  // namespace quintava
