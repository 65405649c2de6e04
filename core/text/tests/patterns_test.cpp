// The patterns built into the text engine, taken from the cache after driving every text function
// through each of its branches: each one compiles (a pattern that does not would no longer end the
// program, so nothing else would notice it), and the faster form that all-ASCII text is searched
// with finds exactly what the Unicode form finds.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "text/cleanup.h"
#include "text/helpers.h"
#include "text/polish.h"
#include "text/re.h"
#include "text/regional.h"

namespace quintava {
namespace {

const std::vector<std::string>& sample_inputs() {
  static const std::vector<std::string> inputs = {
      "hi john i think camel case user name and index dot js is me and him. first, buy milk. "
      "second, call mom. thanks sarah",
      "Shopping list:\n- eggs\n- milk",
      "Okay so I need three things from the store: eggs, milk and bread. That's all.",
      "My plan for today. Firstly eggs. Secondly milk. Finally bread. That's all I need.",
      "bullet point eggs",
      "Hi Sam, First point here. Second one. Third one. Fourth one. Best regards, Alex",
      "Kubernetis and github, damn it, the fuck. नमस्ते.",
      "a underscore b, two lakh rupees, 15 lakh rupees, Rs. 1,50,000 and sales at shop dot com",
  };
  return inputs;
}

// Runs every text function with options that reach each of its patterns.
void use_every_built_in_pattern() {
  for (Tone tone : {Tone::casual, Tone::veryCasual}) {
    for (Profanity profanity : {Profanity::cleanUp, Profanity::mask}) {
      FormatOptions options;
      options.dictionary = {"Kubernetes", "GitHub"};
      options.email = true;
      options.language = "hi";
      options.tone = tone;
      options.profanity = profanity;
      for (const auto& input : sample_inputs()) polish_text(input, options);
    }
  }
  for (const auto& input : sample_inputs()) {
    apply_regional_format(input, RegionalFormat::india);
    clean_up_by_rules(input, Tone::formal);
  }
  strip_think_tags("<think>x</think>answer");
}

std::vector<CachedPattern> built_in_patterns() {
  use_every_built_in_pattern();
  std::vector<CachedPattern> out;
  for (auto& entry : cached_patterns()) {
    // Patterns that the tests of the cache break on purpose carry this comment.
    if (!entry.pattern.starts_with("(?#deliberately bad)")) out.push_back(std::move(entry));
  }
  return out;
}

TEST(BuiltInPatterns, EveryOneCompiles) {
  std::vector<std::string> failures;
  for (const auto& entry : built_in_patterns()) {
    if (!entry.error.empty()) failures.push_back("bad regex " + entry.pattern + ": " + entry.error);
  }
  EXPECT_EQ(failures, std::vector<std::string>{});
}

// Random ASCII text from the words of the patterns themselves (in several letter cases), numbers
// and the punctuation and white space that the patterns look for.
std::string random_ascii_text(std::mt19937& random, const std::vector<std::string>& words) {
  static const std::vector<std::string> marks = {" ", " ", " ", "  ", ", ", ". ", "! ", "? ", ": ", "; ", "-",
                                                 "_", "'", "\n", "\n\n", "\t", "...", " (", ") ", "*** "};
  std::string text;
  std::size_t length = random() % 40;
  for (std::size_t i = 0; i < length; ++i) {
    switch (random() % 8) {
      case 0: text += std::to_string(random() % 3 ? random() % 10 : random() % 200000); break;
      case 1: text += marks[random() % marks.size()]; break;
      default: {
        std::string word = words[random() % words.size()];
        if (random() % 4 == 0 && !word.empty()) word[0] = static_cast<char>(std::toupper(word[0]));
        if (random() % 9 == 0) {
          for (char& c : word) c = static_cast<char>(std::toupper(c));
        }
        text += word;
      }
    }
    if (random() % 2) text += ' ';
  }
  return text;
}

std::vector<std::size_t> offsets_of(const MatchList& list) {
  std::vector<std::size_t> out{list.failed ? 1u : 0u};
  for (const auto& m : list.matches) {
    for (std::size_t g = 0; g < m.size(); ++g) {
      out.push_back(m.matched(g) ? m.start(g) : static_cast<std::size_t>(-1));
      out.push_back(m.matched(g) ? m.end(g) : static_cast<std::size_t>(-1));
    }
  }
  return out;
}

TEST(BuiltInPatterns, AsciiFormFindsWhatTheUnicodeFormFinds) {
  auto patterns = built_in_patterns();
  std::set<std::string> vocabulary;
  for (const auto& entry : patterns) {
    std::string word;
    for (char c : entry.pattern + " ") {
      if (std::isalpha(static_cast<unsigned char>(c))) {
        word += static_cast<char>(std::tolower(c));
      } else {
        if (word.size() > 1) vocabulary.insert(word);
        word.clear();
      }
    }
  }
  const std::vector<std::string> words(vocabulary.begin(), vocabulary.end());
  std::mt19937 random(25);
  std::vector<std::string> texts = sample_inputs();
  for (int i = 0; i < 400; ++i) texts.push_back(random_ascii_text(random, words));
  for (const auto& entry : patterns) {
    const Regex& fast = cached_regex(entry.pattern, entry.case_insensitive);
    Regex plain(entry.case_insensitive ? "(?i)" + entry.pattern : entry.pattern, RegexForms::unicode_only);
    for (const auto& text : texts) {
      ASSERT_EQ(offsets_of(fast.find_all(text)), offsets_of(plain.find_all(text)))
          << "pattern: " << entry.pattern << "\ntext: " << text;
    }
  }
}

}  // namespace
}  // namespace quintava
