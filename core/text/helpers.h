#pragma once
// Small text helpers shared by the text engine and the chat client.
#include <cstddef>
#include <string>
#include <string_view>

namespace quintava {

// The text with its first character upper-cased by full Unicode mapping ("ß..." becomes "SS...");
// the rest unchanged.
std::string capitalize_first(std::string_view text);

// `capitalize_first` when the text starts with a lower-case letter, else an unchanged copy.
std::string capitalize_if_lowercase(std::string_view text);

// The text without spaces and tabs at both ends (other white space stays).
std::string_view trim_spaces_and_tabs(std::string_view text);

// The number of words in a text, where only the space character separates words.
std::size_t count_words_between_spaces(std::string_view text);

// A chat reply without its <think>...</think> reasoning blocks, trimmed.
std::string strip_think_tags(std::string_view reply);

}  // namespace quintava
