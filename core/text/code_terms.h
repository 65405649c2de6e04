#pragma once
// Spoken code terms: developer product names, names joined by a spoken "underscore", file names
// with a spoken "dot", dotted configuration names and spoken case-style phrases.
#include <string>
#include <string_view>
#include <vector>

namespace quintava {

// The text with spoken code terms in their written form ("type script" becomes "TypeScript",
// "camel case user name" becomes "userName").
std::string apply_code_terms(std::string_view text);

// Joins lower-cased words in a case style: camel, pascal, snake, kebab, title, constant,
// screaming snake or upper snake (runs of white space inside the style count as one blank).
std::string build_case_identifier(const std::vector<std::string>& words, std::string_view style);

}  // namespace quintava
