#pragma once
// Regional conventions: spoken e-mail addresses for every region, rupee amounts with Indian digit
// grouping for India, script full stops after Indic and Arabic letters, and sample sentences that
// steer a speech model towards a language's own script.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/re.h"
#include "text/text_enums.h"

namespace quintava {

// The text with spoken e-mail addresses written out and, for India, rupee amounts as "₹" amounts.
std::string apply_regional_format(std::string_view text, RegionalFormat region);

// The value of spoken number words ("two thousand three hundred" gives 2300), or nothing when a
// word is not a number word, when there is no word but "and", or when the value does not fit in
// 64 bits.
std::optional<std::uint64_t> parse_number_words(const std::vector<std::string>& words);

// The pattern of spoken number words before a currency word (group 1 the words, group 2 the
// currency word), case-insensitive. Exposed for tests.
const std::string& spoken_rupees_pattern();

// Replacement functions of `apply_regional_format` for `replace_all_with`.
std::string rupee_words_to_amount(const Captures& match);
std::string regroup_rupee_amount(const Captures& match);

// The text with a Latin full stop after a Devanagari, Bengali, Gurmukhi or Arabic-script letter
// replaced by that script's full stop (Devanagari is left alone for Marathi and Sanskrit).
std::string indic_full_stop(std::string_view text, std::optional<std::string_view> language);

// A sample sentence in the script of a two-letter language code, or nothing.
std::optional<std::string_view> indic_prompt_sentence(std::string_view language);

}  // namespace quintava
