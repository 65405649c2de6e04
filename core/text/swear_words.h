#pragma once
// Swear words kept, masked or removed and softened.
#include <string>
#include <string_view>

#include "text/re.h"
#include "text/text_enums.h"

namespace quintava {

std::string filter_swear_words(std::string_view text, Profanity policy);

// The first character of the match followed by at least two asterisks, one per further character.
std::string mask_swear_word(const Captures& match);

}  // namespace quintava
