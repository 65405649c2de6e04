#pragma once
// False starts in a transcript: cut-off word fragments and words or phrases said twice.
#include <string>
#include <string_view>

namespace quintava {

// "I w- want" -> "I want": drops a cut-off fragment and its hyphen when the next word starts
// with it.
std::string fix_stutter_hyphens(std::string_view text);

// "I think I think we" -> "I think we": collapses a word or phrase of up to four words said
// twice in a row, longest phrase first, then leftmost, until none is left.
std::string collapse_repeated_phrases(std::string_view text);

}  // namespace quintava
