/*
 * Runs a transcript through a fixed chain of text steps, each working on the previous step's
 * result. polish_text repairs the encoding first, then edits words, then spacing; lists and e-mail
 * follow, so fix_spacing does not touch the line breaks format_lists adds. Translation skips
 * respelling, grammar and greeting names.
 */
#include "text/polish.h"

#include "text/code_terms.h"
#include "text/email.h"
#include "text/grammar.h"
#include "text/helpers.h"
#include "text/lists.h"
#include "text/re.h"
#include "text/regional.h"
#include "text/repeats.h"
#include "text/spellings.h"
#include "text/swear_words.h"
#include "base/unicode.h"

namespace quintava {

std::string fix_spacing(std::string_view input) {
  std::string text = replace_all(input, R"([ \t]{2,})", " ", false);
  text = replace_all(text, R"(\s+([,.!?;:]))", "$1", false);
  // Works on commas the line above has pulled together: "eggs , , milk" is now "eggs,, milk" and
  // becomes "eggs, milk".
  text = replace_all(text, R"(,\s*([,.!?]))", "$1", false);
  // The lookarounds demand exactly two full stops, so an ellipsis of three stays.
  text = replace_all(text, R"((?<!\.)\.\.(?!\.))", ".", false);
  text = replace_all(text, R"(^[\s,;:]+)", "", false);
  return std::string(trim_spaces_and_tabs(text));
}

std::string polish_text(std::string_view input, const FormatOptions& options) {
  // Ill-formed UTF-8 (a broken byte from a device or a reply) becomes U+FFFD first, so every
  // step works on valid text and the result is valid too.
  std::string text = is_valid_utf8(input) ? std::string(input) : from_utf8_lossy(input);
  text = apply_code_terms(text);
  text = fix_stutter_hyphens(text);
  text = collapse_repeated_phrases(text);
  text = filter_swear_words(text, options.profanity);
  if (!options.translate) {
    text = respell_words(text, options.dictionary);
    if (options.fixGrammar) text = fix_grammar(text, options.tone);
  }
  text = fix_spacing(text);
  if (options.tone != Tone::veryCasual && !options.translate) {
    text = capitalize_greeting_names(text, kGreetingNamePattern);
    text = capitalize_greeting_names(text, kSignOffNamePattern);
  }
  if (options.smartLists) text = format_lists(text, options.bullet, options.tone != Tone::veryCasual);
  if (options.email) text = format_email(text);
  std::optional<std::string_view> language;
  if (options.language) language = *options.language;
  return indic_full_stop(text, language);
}

}  // namespace quintava
