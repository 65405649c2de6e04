#include "text/swear_words.h"

#include <algorithm>
#include <array>

#include "text/helpers.h"
#include "base/unicode.h"

namespace quintava {

namespace {

struct Row {
  const char* pattern;
  const char* replacement;
};

// Whole phrases first (rows 1 to 9), then single words; every pattern case-insensitive.
constexpr std::array<Row, 20> kCleanUpRows{{
    {R"(\b(what|where|who|how|why)\s+the\s+(?:fuck|fucking|hell)\b)", "$1"},
    {R"(\bthe\s+fuck\b)", ""},
    {R"(\b(?:fuck|screw)\s+(?:it|this|that)\b[,.]?\s*)", ""},
    {R"(\bfuck(?:ed)?\s+up\b)", "messed up"},
    {R"(\b(?:oh|aw)\s+(?:shit|fuck)\b)", "oh no"},
    {R"(\bholy\s+(?:shit|fuck)\b)", "wow"},
    {R"(\bpiece\s+of\s+shit\b)", "mess"},
    {R"(\bbull\s?shit\b)", "nonsense"},
    {R"(\bmother\s?fuck(?:er|ers|ing)?\b)", ""},
    {R"(\bfuck(?:ing|in'?|ed|s)?\b)", ""},
    {R"(\bgod\s?damn(?:ed|it)?\b)", ""},
    {R"(\bdamn(?:ed|it)?\b)", ""},
    {R"(\bshitty\b)", "bad"},
    {R"(\bshit\b)", "stuff"},
    {R"(\b(?:asshole|arsehole|dickhead|bastard|bitch|cunt|jackass|douchebag)s?\b)", "jerk"},
    {R"(\b(?:chutiy[ae]|chutia|gandu)\b)", "idiot"},
    {R"(\bharami\b)", "jerk"},
    {R"(\b(?:b[eh]+nchod|bhencho|madarchod|bhosdi(?:ke|wale)?|bhosdike|randi|lund|la[uv]?da|lawda|gaand)\b)",
     ""},
    {R"(\bwtf\b)", ""},
    {R"(\b\w\*{2,}\w*)", ""},
}};

constexpr std::string_view kMaskPattern =
    R"(\b(?:mother\s?fuck\w*|fuck\w*|bull\s?shit|shit\w*|god\s?damn\w*|damn\w*|asshole\w*|arsehole\w*|dickhead\w*|bastard\w*|bitch\w*|cunt\w*|chutiy\w*|chutia|gandu|b[eh]+nchod|bhencho|madarchod|bhosdi\w*|wtf)\b)";

std::string clean_up_swear_words(std::string_view input) {
  std::string text(input);
  for (const auto& row : kCleanUpRows) text = replace_all(text, row.pattern, row.replacement, true);
  text = replace_all(text, R"(^\s*[,.]?\s*)", "", false);
  auto input_first = first_char(input);
  auto result_first = first_char(text);
  if (input_first && is_uppercase(*input_first) && result_first && is_lowercase(*result_first)) {
    text = capitalize_first(text);
  }
  return text;
}

}  // namespace

std::string mask_swear_word(const Captures& match) {
  std::string_view whole = match.get(0);
  std::string_view first = take_chars(whole, 1);
  std::size_t stars = std::max<std::size_t>(char_count(whole), 1) - 1;
  std::string out(first);
  out.append(std::max<std::size_t>(stars, 2), '*');
  return out;
}

std::string filter_swear_words(std::string_view text, Profanity policy) {
  switch (policy) {
    case Profanity::keep:
      return std::string(text);
    case Profanity::mask:
      return replace_all_with(text, kMaskPattern, true, mask_swear_word);
    case Profanity::cleanUp:
      return clean_up_swear_words(text);
  }
  return std::string(text);
}

}  // namespace quintava
