#pragma once
// Spoken-English rewrites: fixed phrase rewrites, then rules assembled from word tables
// ("lets", "Myself" introductions, object pronouns as subjects, past forms after auxiliaries,
// stative verbs, "having" for possessions, "since" clauses and question word order).
#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include "text/re.h"

namespace quintava {

// A map from a lower-case word (a past form) to its replacement form.
using WordMap = std::map<std::string, std::string, std::less<>>;

// Past form -> base form ("went" -> "go"). Built once per process, read-only afterwards.
const WordMap& past_to_base();

// Past form -> past participle ("went" -> "gone"). Built once per process, read-only afterwards.
const WordMap& past_participles();

// The map's words joined with "|": longer words first, equal lengths in ascending byte order.
std::string word_alternation(const WordMap& map);

// Replacement functions for `replace_all_with`.
// The match with group `group` swapped for its base form / past participle (lower case); the
// match unchanged when the group is unset or its word is not in the map.
std::string replace_past_with_base(std::size_t group, const Captures& match);
std::string replace_past_with_participle(std::size_t group, const Captures& match);
// The template expanded from the match; a capital at the start of the match is kept.
std::string replace_keeping_capital(std::string_view template_text, const Captures& match);
// Group 1 (prefix) and the object pronouns of groups 2 and 3 turned into subject pronouns, with
// "I" always second ("Me and him" -> "He and I").
std::string subject_pronoun_pair(const WordMap& pronouns, const Captures& match);

// The text with spoken-English patterns rewritten in written English.
std::string fix_spoken_english(std::string_view text);

}  // namespace quintava
