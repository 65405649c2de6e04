#pragma once
// Dictionary spellings: words that match a dictionary entry exactly (ignoring case) or closely (in
// sound and spelling) take the entry's spelling.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quintava {

// The text with every word of four or more ASCII letters respelled after the dictionary. Entries
// shorter than four characters or holding anything but letters take no part. Words that are part
// of an e-mail address, path, handle or file name are left alone.
std::string respell_words(std::string_view text, const std::vector<std::string>& dictionary);

// A four-character sound code (a variant of American Soundex; empty for a word without letters).
std::string soundex(std::string_view word);

// The edit distance of two texts in characters (unit costs).
std::size_t levenshtein(std::string_view a, std::string_view b);

}  // namespace quintava
