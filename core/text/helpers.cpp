/*
 * Trims, recases and counts words in short pieces of text. capitalize_if_lowercase makes the
 * decision and leaves the change to capitalize_first, while trim_spaces_and_tabs returns a view
 * into the caller's buffer, valid only as long as that buffer.
 */
#include "text/helpers.h"

#include "text/re.h"
#include "base/unicode.h"

namespace quintava {

std::string capitalize_first(std::string_view text) {
  if (text.empty()) return {};
  std::size_t pos = 0;
  char32_t first = next_code_point(text, pos);
  return upper_char(first) + std::string(text.substr(pos));
}

std::string capitalize_if_lowercase(std::string_view text) {
  auto first = first_char(text);
  if (first && is_lowercase(*first)) return capitalize_first(text);
  return std::string(text);
}

std::string strip_think_tags(std::string_view reply) {
  // The lazy .*? ends a block at the first closing tag, so text between two blocks survives.
  return std::string(trim(replace_all(reply, "(?s)<think>.*?</think>", "", false)));
}

std::string_view trim_spaces_and_tabs(std::string_view text) {
  std::size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

std::size_t count_words_between_spaces(std::string_view text) {
  std::size_t count = 0;
  bool in_word = false;
  for (char c : text) {
    if (c == ' ') {
      in_word = false;
    } else if (!in_word) {
      in_word = true;
      ++count;
    }
  }
  return count;
}

}  // namespace quintava
