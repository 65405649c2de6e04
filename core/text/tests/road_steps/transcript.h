#pragma once
// A dictated-sounding transcript of exactly `words` words, built from varied sentences with fillers,
// repeats, code terms, grammar slips, swear words and list markers: the text that road_steps counts
// the rules road on (without its punctuation) and that the text benchmarks time.
#include <algorithm>
#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

namespace quintava::testing {

inline std::string dictated_transcript(std::size_t words) {
  static const std::vector<std::string> sentences = {
      "so I think I think we should move the type script build to git hub actions this week.",
      "first, we fix the damn flaky test in index dot js.",
      "second, me and him will review the post gres migration since two years of data is a lot.",
      "I didn't went to the office today morning because the cluster on kuber netes was down.",
      "can you update the camel case user name field and ping me after lunch?",
      "we was waiting for a information from the client about the three report they asked for.",
      "finally, the the release notes need a honest summary of what changed.",
      "what the hell happened to the node dot js upgrade, it was better then the old one.",
  };
  std::ostringstream out;
  std::size_t written = 0;
  for (std::size_t s = 0; written < words; ++s) {
    std::istringstream sentence(sentences[s % sentences.size()]);
    std::string word;
    while (written < words && sentence >> word) {
      if (written > 0) out << ' ';
      out << word;
      ++written;
    }
  }
  return out.str();
}

// The text as a recogniser that gives no punctuation writes it: one sentence, as many words.
inline std::string without_punctuation(std::string text) {
  std::erase_if(text, [](char c) { return c == '.' || c == ',' || c == '?'; });
  return text;
}

}  // namespace quintava::testing
