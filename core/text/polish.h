#pragma once
// The rule-based formatting pipeline that turns a cleaned transcript into finished text.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/text_enums.h"

namespace quintava {

// What the pipeline does for one clean-up.
struct FormatOptions {
  std::vector<std::string> dictionary;
  std::string bullet = "• ";            // "- " for applications that render Markdown
  std::optional<std::string> language;  // speech language code, trimmed; absent when blank
  bool fixGrammar = true;
  bool translate = false;  // the text is to be written in another language
  bool smartLists = true;
  bool email = false;
  Profanity profanity = Profanity::cleanUp;
  Tone tone = Tone::casual;
};

// Runs every formatting step in order; never fails.
std::string polish_text(std::string_view text, const FormatOptions& options);

// Merges runs of blanks, removes blanks before punctuation, stray commas and doubled full stops,
// and leading separators; trims blanks and tabs at both ends.
std::string fix_spacing(std::string_view text);

}  // namespace quintava
