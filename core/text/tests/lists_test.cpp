/*
 * Pins down how marked lines, spoken markers and counted sentences turn into lists. The tables go
 * through expect_lists, which compares the whole output of format_lists, so the text before and
 * after a list is checked as well. Counted sentences have a second check: random texts must give
 * the same parts from match_counted_enumeration and from a single reference pattern. The trimming
 * of one item is tested apart, on clean_list_item.
 */
#include "text/lists.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "text/re.h"
#include "base/unicode.h"

namespace quintava {
namespace {

struct ListCase {
  const char* input;
  const char* expected;
};

void expect_lists(const std::vector<ListCase>& cases, bool capitalise = true) {
  for (const auto& c : cases) {
    EXPECT_EQ(format_lists(c.input, "• ", capitalise), c.expected) << "input: " << c.input;
  }
}

// Numbers are counted afresh (3 and 7 become 1 and 2), and a mix of numbers and dashes falls back
// to bullets. A blank line between items does not split the list, but a line of prose ends it. One
// marked line alone is no list, so "- eggs" and the "- c" after "Thanks" stay as typed.
TEST(ListsWritten, LinesWithMarksBecomeAList) {
  expect_lists({
      {"Shopping list:\n- eggs\n- milk", "Shopping list:\n• Eggs\n• Milk"},
      {"3. eggs\n7. milk", "1. Eggs\n2. Milk"},
      {"1. eggs\n- milk", "• Eggs\n• Milk"},
      {"intro\n- a\n\n- b\nThanks\n- c", "Intro:\n• A\n• B\n\nThanks\n- c"},
      {"- eggs", "- eggs"},
      {"Shopping list:\n- eggs \xFF\n- milk", "Shopping list:\n• Eggs \xEF\xBF\xBD\n• Milk"},  // a broken byte
  });
}

// A marker in mid-sentence, as in "came first in the race", must not start a list. Where the count
// starts again, the longer run wins: "first eggs second milk" becomes the introduction to the
// three items after it. Unlike a single dash line, one spoken "bullet point" with text after it is
// enough.
TEST(ListsSpoken, MarkersThatOpenAClauseNumberTheItems) {
  expect_lists({
      {"First, buy milk. Second, call mom.", "1. Buy milk\n2. Call mom"},
      {"My plan for today. Firstly eggs. Secondly milk. Finally bread. That's all I need.",
       "My plan for today:\n1. Eggs\n2. Milk\n3. Bread\n\nThat's all I need."},
      {"1. eggs 2. milk", "1. eggs 2. milk"},
      {"1. eggs. 2. milk", "1. Eggs\n2. Milk"},
      {"I came first in the race. Second place went to Sam.",
       "I came first in the race. Second place went to Sam."},
      {"first eggs second milk first bread second butter third jam",
       "First eggs second milk:\n1. Bread\n2. Butter\n3. Jam"},
      {"bullet point eggs", "• Eggs"},
      {"bullet point eggs bullet point", "• Eggs"},
      // Markers whose items are all empty are no list: nothing the user said is dropped.
      {"my notes bullet point", "my notes bullet point"},
      {"- \n- ", "- \n- "},
      {"so the steps are number one open it, number two close it",
       "The steps are:\n1. Open it\n2. Close it"},
  });
}

// "Three" with two items leaves the sentence alone, and so does an item of nine words even though
// the count of two is right. "Things" give bullets, while "steps" give numbers.
TEST(ListsCounted, CountMustMatchTheItems) {
  expect_lists({
      {"Okay so I need three things from the store: eggs, milk and bread.",
       "I need three things from the store:\n• Eggs\n• Milk\n• Bread"},
      {"Follow these three steps: unplug it, wait, plug it back in. Then check it!",
       "Follow these three steps:\n1. Unplug it\n2. Wait\n3. Plug it back in\n\nThen check it."},
      {"I have three things: eggs, milk.", "I have three things: eggs, milk."},
      {"I have two things: one two three four five six seven eight nine, milk.",
       "I have two things: one two three four five six seven eight nine, milk."},
  });
}

// The counted enumeration as one search of the pattern with its introduction "^.*?" in front.
std::optional<CountedMatch> counted_by_one_search(std::string_view text) {
  // The lazy introduction makes the earliest count word that lets the whole pattern fit win. Items
  // may hold line breaks but not ".", "?" or "!", while the introduction and the tail cannot cross
  // a line break, because "." does not match one here.
  static const std::string pattern =
      "(?ix)^(?P<intro>.*?\\b(?P<n>two|three|four|five|six|seven|[2-7])\\s+(?:\\w+\\s+)?(?P<what>things?|items?|"
      "points?|steps?|reasons?|options?|ideas?|tasks?|questions?|priorities|goals?|changes?|updates?)\\b"
      "[^.?!:]{0,40}?)[:,]\\s*(?P<rest>[^.?!]+?)(?P<end>[.?!].*)?$";
  // The pattern sets its own case flag, hence false. A search that hit the engine's limit must
  // fail the test here, or it would pass for "no match".
  auto found = cached_regex(pattern, false).find_at(text);
  EXPECT_NE(found.status, SearchStatus::Error) << text;
  if (!found.found()) return std::nullopt;
  const Captures& m = found.captures;
  // The first three groups take part in every match, so they can be dereferenced; the tail is
  // optional and is passed on as it is.
  return CountedMatch{*m.group("intro"), *m.group("n"), *m.group("rest"), m.group("end")};
}

// When either side is missing, they agree only if both are.
bool same(const std::optional<CountedMatch>& a, const std::optional<CountedMatch>& b) {
  if (!a || !b) return a.has_value() == b.has_value();
  return a->intro == b->intro && a->count == b->count && a->items == b->items && a->end == b->end;
}

TEST(ListsCounted, SearchingEachCountWordFindsWhatOneSearchFinds) {
  const char* words[] = {"two", "Three", "2", "things", "thing", "items", "steps", "I", "need", "eggs",
                         "milk", "and", "or", ",", ":", ".", "?", "!", "\n", "x", "the", "  ",
                         "two things", "3 big items", "two things,", "three steps:"};
  // The fixed seed gives the same 4,000 texts on each run, so a failure can be repeated.
  std::mt19937 random(110);
  for (int round = 0; round < 4000; ++round) {
    std::string text;
    for (std::size_t i = 0, n = 1 + random() % 24; i < n; ++i) {
      text += words[random() % std::size(words)];
      // A blank follows about two words in three, so some words run together, as in "twothings",
      // and word boundaries are tested too.
      if (random() % 3) text += ' ';
    }
    std::string_view trimmed = trim(text);
    ASSERT_TRUE(same(match_counted_enumeration(trimmed), counted_by_one_search(trimmed))) << text;
  }
}

// A long first line of counts whose items end before a line break: the list at its end is found
// at any length (one search over the whole line used to hit the backtracking limit).
TEST(ListsCounted, FoundTheSameAtAnyLength) {
  for (int repeats : {1, 10, 3000}) {
    std::string text;
    for (int i = 0; i < repeats; ++i) text += "two things, a. ";
    text += "two things, eggs, milk\nmore";
    // At each "two things, a." the item would be "a", but the tail after its full stop cannot get
    // past the line break, so the match fails there. Only the last count fits, and its second item
    // keeps the break: "milk\nmore". With 3,000 repeats the first line is over 45,000 bytes long.
    auto found = find_counted_enumeration(text);
    ASSERT_TRUE(found.has_value()) << repeats;
    EXPECT_EQ(found->items, (std::vector<std::string>{"eggs", "milk\nmore"}));
  }
}

TEST(ListsSpoken, CapitaliseOffKeepsFirstLetters) {
  expect_lists({{"first, buy milk. second, call mom. That is all for now",
                 "1. buy milk\n2. call mom\n\nThat is all for now"},
                {"Okay so i need two things: eggs and milk", "i need two things:\n• eggs\n• milk"}},
               false);
}

// The flag asks for a capital first letter. A lone short sentence loses its full stop; an item of
// two sentences or of thirteen words keeps it. An item made only of joiners and marks comes back
// empty.
TEST(ListsCleanItem, LeadInsJoinersAndShortSentenceFullStops) {
  EXPECT_EQ(clean_list_item("buy milk.", true), "Buy milk");
  EXPECT_EQ(clean_list_item("buy milk. Then the bread.", true), "Buy milk. Then the bread.");
  EXPECT_EQ(clean_list_item("one two three four five six seven eight nine ten eleven twelve thirteen.",
                            false),
            "one two three four five six seven eight nine ten eleven twelve thirteen.");
  EXPECT_EQ(clean_list_item(", thing is call the bank and then", true), "Call the bank");
  EXPECT_EQ(clean_list_item(" - , ", true), "");
}

}  // namespace
}  // namespace quintava
