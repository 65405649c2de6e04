#pragma once
// Grammar fixes on top of the spoken-English rewrites: articles, missing apostrophes, agreement,
// double negatives and (unless the tone is very casual) capital "I" and sentence capitals.
#include <string>
#include <string_view>

#include "text/text_enums.h"

namespace quintava {

std::string fix_grammar(std::string_view text, Tone tone);

}  // namespace quintava
