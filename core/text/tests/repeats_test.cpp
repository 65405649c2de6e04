/*
 * Checks the collapsing of repeated phrases and the removal of cut-off word starts against fixed
 * tables. The collapse is also compared on random texts with collapse_by_full_rescan, a slow model
 * that starts over after each change. The model holds its own word lists and punctuation rules, so
 * a change to those rules in the program must be made here too, or the two can disagree.
 */
#include "text/repeats.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "base/unicode.h"

namespace quintava {
namespace {

TEST(RepeatsCollapse, RepeatedWordsAndPhrases) {
  struct Case {
    const char* input;
    const char* expected;
  } cases[] = {
      {"", ""},
      {"I think I think we should go", "I think we should go"},
      {"The the report", "The report"},
      {"we can we can we can", "we can"},
      {"I think, I think.", "I think."},
      {"Stop. Stop.", "Stop. Stop."},
      {"so so", "so so"},
      {"ha ha", "ha ha"},
      {"bye bye", "bye bye"},
      {"very very", "very very"},
      {"knock knock", "knock knock"},
      {"really really", "really really"},
      {"The point is is that", "The point is is that"},
      {"He is is here", "He is here"},
      {"a  b a  b", "a  b a  b"},
      {"नमस्ते नमस्ते दोस्त", "नमस्ते दोस्त"},
      {"go to the to the shop", "go to the shop"},
  };
  for (const auto& c : cases) EXPECT_EQ(collapse_repeated_phrases(c.input), c.expected) << c.input;
}

// The search as plainly described: after each collapse, look again from the longest phrase and
// the first word.
std::string collapse_by_full_rescan(std::string_view text) {
  // Words are compared by lower-cased letters, digits and apostrophes, so "we," equals "We" while
  // "it's" stays distinct from "its".
  auto key = [](const std::string& w) {
    std::string lower = to_lower(w), out;
    std::size_t pos = 0;
    while (pos < lower.size()) {
      char32_t c = next_code_point(lower, pos);
      if (c == U'\'' || is_alphanumeric(c)) append_utf8(out, c);
    }
    return out;
  };
  // Steps back over whole code points to the end of the last letter or digit: 6 for "report.", and
  // 0 for a word with neither.
  auto trailing_start = [](const std::string& w) {
    std::size_t end = w.size();
    while (end > 0) {
      std::size_t start = previous_boundary(w, end), probe = start;
      if (is_alphanumeric(next_code_point(w, probe))) break;
      end = start;
    }
    return end;
  };
  const std::vector<std::string> kept = {"so",  "ha",   "no",   "go",   "had",  "bye",   "far",   "that",
                                         "very", "haha", "yeah", "more", "many", "knock", "again", "really"};
  const std::vector<std::string> protect = {"it", "what", "thing", "point", "problem", "question"};
  auto in = [](const std::vector<std::string>& v, const std::string& s) {
    for (const auto& x : v) if (x == s) return true;
    return false;
  };
  // Splitting at each single space turns a double space into an empty word, so joining with single
  // spaces later restores the original spacing.
  std::vector<std::string> words;
  std::size_t pos = 0;
  while (true) {
    std::size_t cut = text.find(' ', pos);
    words.emplace_back(text.substr(pos, cut == std::string_view::npos ? std::string_view::npos : cut - pos));
    if (cut == std::string_view::npos) break;
    pos = cut + 1;
  }
  // A collapse can create a longer repeat. "we can can we can" first loses one "can", and only the
  // new search finds "we can" twice.
  for (bool again = true; again;) {
    again = false;
    for (std::size_t n = 4; n >= 1 && !again; --n) {
      for (std::size_t i = 0; i + 2 * n <= words.size() && !again; ++i) {
        bool repeat = true;
        for (std::size_t k = 0; k < n && repeat; ++k) {
          // An empty key never matches, so a phrase that spans a double space or bare punctuation
          // is not a repeat. That is why "a  b a  b" stays.
          std::string a = key(words[i + k]);
          repeat = !a.empty() && a == key(words[i + n + k]);
        }
        const std::string& last = words[i + n - 1];
        if (repeat && !last.empty() && (last.back() == '.' || last.back() == '!' || last.back() == '?')) repeat = false;
        // The exceptions hold for single words only: "no no" stays, yet four in a row are a
        // repeated pair and shrink to two.
        if (repeat && n == 1) {
          std::string k0 = key(words[i]);
          if (in(kept, k0)) repeat = false;
          if (k0 == "is" && i > 0 && in(protect, key(words[i - 1]))) repeat = false;
        }
        if (!repeat) continue;
        std::string& keep = words[i + n - 1];
        const std::string& gone = words[i + 2 * n - 1];
        // This must come before the erase, which removes the word that gone refers to.
        keep = keep.substr(0, trailing_start(keep)) + gone.substr(trailing_start(gone));
        words.erase(words.begin() + static_cast<long>(i + n), words.begin() + static_cast<long>(i + 2 * n));
        again = true;
      }
    }
  }
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) out += (i ? " " : "") + words[i];
  return out;
}

TEST(RepeatsCollapse, SameResultAsAFullRescanAfterEachCollapse) {
  // The words are chosen to meet the rules often: punctuated twins, a sentence end, exempt words,
  // "it" before "is", and an empty word for double spaces.
  const std::array<const char*, 14> vocabulary{"we", "can", "we,", "Can.", "is", "it", "so", "the",
                                               "", "plan", "plan,", "go", "it's", "is."};
  std::mt19937 random(20261216);
  for (int round = 0; round < 3000; ++round) {
    std::size_t length = 1 + random() % 40;
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
      if (i) text += ' ';
      text += vocabulary[random() % vocabulary.size()];
    }
    ASSERT_EQ(collapse_repeated_phrases(text), collapse_by_full_rescan(text)) << "input: " << text;
  }
}

// A fragment goes only if the next word starts with it, ignoring case; that word may equal it, as
// in "w- w". Fragments in a row all go, and one with no word after it stays.
TEST(RepeatsStutter, CutOffFragmentsBeforeTheWordTheyStart) {
  struct Case {
    const char* input;
    const char* expected;
  } cases[] = {
      {"I w- want to go", "I want to go"},
      {"Th- the plan", "the plan"},
      {"up- to", "up- to"},
      {"a- a- apple", "apple"},
      {"we- ", "we- "},
      {"I w- w", "I w"},
  };
  for (const auto& c : cases) EXPECT_EQ(fix_stutter_hyphens(c.input), c.expected) << c.input;
}

}  // namespace
}  // namespace quintava
