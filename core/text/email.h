#pragma once
// E-mail layout: capitalised greeting and sign-off names, and a greeting line, body paragraphs
// of two sentences and a sign-off block separated by blank lines.
#include <string>
#include <string_view>

namespace quintava {

// Name patterns for `capitalize_greeting_names` (each carries its own case-insensitive flag).
inline constexpr std::string_view kGreetingNamePattern = R"((?i)^(hi|hey|hello|dear)\s+([a-z][\w'’-]*)\b)";
inline constexpr std::string_view kSignOffNamePattern =
    R"((?i)\b(thanks|thank you|regards|best regards|kind regards|cheers)[,.]?\s+([a-z][\w'’-]*)[.!]?\s*$)";

// Capitalises the greeting or sign-off word (group 1) and the name after it (group 2) of the
// first match of `pattern`; after a sign-off, the sentence before it is closed with ".".
std::string capitalize_greeting_names(std::string_view text, std::string_view pattern);

// The text laid out as an e-mail; unchanged when it has neither a greeting nor a sign-off.
std::string format_email(std::string_view text);

// A body of four or more sentences as paragraphs of two sentences; shorter bodies and bodies
// with line breaks unchanged.
std::string split_into_paragraphs(std::string_view body);

}  // namespace quintava
