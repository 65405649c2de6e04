#include "text/spellings.h"

#include <gtest/gtest.h>

namespace quintava {
namespace {

TEST(Spellings, Soundex) {
  struct Case {
    const char* word;
    const char* code;
  } cases[] = {
      {"Robert", "R163"}, {"Rupert", "R163"}, {"Ashcraft", "A261"}, {"Tymczak", "T522"},
      {"Lee", "L000"},    {"Pfister", "P236"}, {"o'hara", "O600"},  {"42", ""},
      {"\xC3\x9F" "ach", "SS20"},  // full upper-casing of the first letter
  };
  for (const auto& c : cases) EXPECT_EQ(soundex(c.word), c.code) << c.word;
}

TEST(Spellings, LevenshteinCountsCharacters) {
  EXPECT_EQ(levenshtein("kitten", "sitting"), 3u);
  EXPECT_EQ(levenshtein("", "abc"), 3u);
  EXPECT_EQ(levenshtein("caf\xC3\xA9", ""), 4u);
  EXPECT_EQ(levenshtein("caf\xC3\xA9", "cafe"), 1u);
}

TEST(Spellings, RespellWords) {
  std::vector<std::string> dict = {"GitHub", "Kubernetes", "Notes", "New York", "gpt-4o", "AWS", "Quintava"};
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"push it to github", "push it to GitHub"},
      {"deploy on Kubernetis today", "deploy on Kubernetes today"},
      {"Quintiva rocks", "Quintava rocks"},               // one edit in eight letters
      {"Quantiv rocks", "Quantiv rocks"},                 // first letters agree but too far apart
      {"mail me@notes and @notes", "mail me@notes and @notes"},
      {"see src/notes and notes/old", "see src/notes and notes/old"},
      {"open notes.txt", "open notes.txt"},
      {"my notes. Next", "my Notes. Next"},
      {"notes_v2 and _notes and my-notes", "notes_v2 and _notes and my-notes"},
      {"new york aws gpt", "new york aws gpt"},           // entries that take no part
      {"notes2 caf\xC3\xA9notes", "notes2 caf\xC3\xA9notes"},  // runs that touch a digit or a non-ASCII letter
      {"notes notes", "Notes Notes"},
  };
  for (const auto& c : cases) EXPECT_EQ(respell_words(c.in, dict), c.out) << c.in;
  EXPECT_EQ(respell_words("github", {"AWS", "New York"}), "github");
}

TEST(Spellings, EditLimitGrowsWithWordLength) {
  // Four or five letters allow one edit; six to eight allow two.
  EXPECT_EQ(respell_words("Jonaz", {"Jonas"}), "Jonas");
  EXPECT_EQ(respell_words("Jonsa", {"Jonas"}), "Jonsa");
  EXPECT_EQ(respell_words("Maritn", {"Martin"}), "Martin");
  EXPECT_EQ(respell_words("Mortiin", {"Martin"}), "Martin");
  EXPECT_EQ(respell_words("Mortiiin", {"Martin"}), "Mortiiin");  // length gap of three
}

TEST(Spellings, EarlierEntryWinsOnEqualDistance) {
  EXPECT_EQ(respell_words("Marten", {"Martin", "Marton"}), "Martin");
  EXPECT_EQ(respell_words("Marten", {"Marton", "Martin"}), "Marton");
  EXPECT_EQ(respell_words("Martan", {"Martinn", "Marton"}), "Marton");  // smaller distance wins
}

}  // namespace
}  // namespace quintava
