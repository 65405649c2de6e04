#include "text/re.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace quintava {
namespace {

// Marks the patterns that tests break on purpose, so the check of the built-in ones can tell them apart.
constexpr std::string_view kDeliberatelyBad = "(?#deliberately bad)";

TEST(Re, CacheKeepsOneExpressionPerPatternAndFlag) {
  const Regex& a = cached_regex("ca+t", false);
  const Regex& b = cached_regex("ca+t", false);
  const Regex& c = cached_regex("ca+t", true);
  EXPECT_EQ(&a, &b);
  EXPECT_NE(&a, &c);
  EXPECT_FALSE(a.is_match("CAAT"));
  EXPECT_TRUE(c.is_match("CAAT"));
}

TEST(Re, ReplacementTemplates) {
  struct Case {
    const char* text;
    const char* pattern;
    const char* tmpl;
    const char* expected;
  } cases[] = {
      {"x ab y", "(a)(b)", "$1n ", "x an  y"},             // "$1n" is group 1 then "n"
      {"x ab y", "(a)(b)", "${1}n ", "x an  y"},
      {"ab", "(a)(b)", "$2$1", "ba"},
      {"ab", "(a)(b)", "[$0]", "[ab]"},
      {"ab", "(a)(b)", "$$", "$"},
      {"ab", "(a)(b)", "cost $", "cost $"},                // "$" at the end stays
      {"ab", "(a)(b)", "$x!", "!"},                        // unknown name inserts nothing
      {"ab", "(a)(b)", "${1", "${1"},                      // unclosed brace: literal
      {"ab", "(a)(b)", "$9", ""},                          // missing group inserts nothing
      {"ab", "(a)|(b)", "<$1|$2>", "<a|><|b>"},            // unset groups insert nothing
      {"2nd", "(?P<num>\\d+)(?P<suf>st|nd)", "${suf}-$num", "nd-2"},
      {"no match here", "zzz", "$1", "no match here"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(replace_all(c.text, c.pattern, c.tmpl, false), c.expected) << c.pattern << " / " << c.tmpl;
  }
  EXPECT_EQ(expand_replacement_template("$1n $$2 $x $"), "${1}n $${2} $x $");
}

TEST(Re, ReplaceWithFunctionAndExpandTemplate) {
  auto out = replace_all_with("a1 b22 c333", "([a-z])(\\d+)", false, [](const Captures& m) {
    return std::string(m.get(1)) + std::to_string(m.get(2).size()) + expand_template(m, "<$1n>");
  });
  EXPECT_EQ(out, "a1<an> b2<bn> c3<cn>");
}

// Matching is leftmost-first; an empty match advances one code point and is never taken right
// where the previous match ended.
TEST(Re, MatchLoopRules) {
  struct Case {
    const char* text;
    const char* pattern;
    const char* expected;
  } cases[] = {
      {"abc", "x*", "-a-b-c-"},
      {"baaac", "a*", "-b-c-"},
      {"\xC3\xA9\xC3\xA9", "x*", "-\xC3\xA9-\xC3\xA9-"},  // advances by character, not by byte
      {"ab", "a|ab", "-b"},                                // first alternative wins
      {"aaaa", "aa", "--"},                                // no overlap
      {"", "x*", "-"},
  };
  for (const auto& c : cases) EXPECT_EQ(replace_all(c.text, c.pattern, "-", false), c.expected) << c.pattern;

  const Regex& re = cached_regex("(?P<w>[a-z]+)(\\d)?", false);
  auto all = re.find_all("ab1 cd");
  ASSERT_FALSE(all.failed);
  ASSERT_EQ(all.matches.size(), 2u);
  EXPECT_EQ(all.matches[0].group("w"), "ab");
  EXPECT_EQ(all.matches[0].get(2), "1");
  EXPECT_EQ(all.matches[1].start(), 4u);
  EXPECT_EQ(all.matches[1].group(2), std::nullopt);
  EXPECT_EQ(all.matches[1].group("nope"), std::nullopt);
  auto second = re.find_at("ab1 cd", 3);
  ASSERT_TRUE(second.found());
  EXPECT_EQ(second.captures.get(0), "cd");
  auto pieces = cached_regex("\\s*,\\s*", false).split("a , b,c");
  EXPECT_EQ(pieces, (std::vector<std::string_view>{"a", "b", "c"}));
}

// Back-references match the captured text exactly, even in a case-insensitive pattern.
TEST(Re, BackReferenceKeepsLetterCase) {
  const char* pattern = "\\b(\\w+)\\s+\\1\\b";
  EXPECT_FALSE(is_match("The the end", pattern, true));
  EXPECT_TRUE(is_match("the the end", pattern, true));
  EXPECT_FALSE(is_match("The the end", "(?i)\\b(\\w+)\\s+\\1\\b", false));
  EXPECT_EQ(replace_all("so so SO", "(?i)(so) \\1", "$1", false), "so SO");
}

// Word characters are letters, marks, decimal digits, connector punctuation and join controls of
// every script, for \w, \W, \b and \B, also inside classes.
TEST(Re, UnicodeWordSemantics) {
  const std::string cafe = "cafe\xCC\x81";              // "café" with a combining acute accent
  const std::string namaste = "\xE0\xA4\xA8\xE0\xA4\xAE\xE0\xA4\xB8\xE0\xA5\x8D\xE0\xA4\xA4\xE0\xA5\x87";
  EXPECT_EQ(replace_all(cafe + " au lait", "\\w+", "W", false), "W W W");
  EXPECT_EQ(replace_all(cafe + "!", "\\b", "|", false), "|" + cafe + "|!");
  EXPECT_TRUE(is_match(namaste + " " + namaste, "^\\b(\\w+)\\s+\\1\\b$", false));
  EXPECT_EQ(replace_all("a_b \xE2\x80\x8D" "c", "\\w+", "W", false), "W W");   // Pc and ZWJ are word chars
  EXPECT_EQ(replace_all(cafe + "-x", "[\\w-]+", "W", false), "W");
  EXPECT_EQ(replace_all("a1 \xC3\xA9", "[\\W\\d]", "_", false), "a__\xC3\xA9");
  EXPECT_EQ(replace_all("a1 \xC3\xA9", "[^\\W\\d]", "_", false), "_1 _");
  EXPECT_EQ(replace_all("a-b cd", "\\B", "|", false), "a-b c|d");
  EXPECT_EQ(replace_all("ab,c", "\\W", "", false), "abc");
  // A fixed-width look-behind may contain a boundary.
  EXPECT_EQ(replace_all("xy axy", "(?<=\\bx)y", "Y", false), "xY axy");
}

TEST(Re, DollarMatchesOnlyAtTheVeryEnd) {
  EXPECT_FALSE(is_match("end\n", "end$", false));
  EXPECT_TRUE(is_match("the end", "end$", false));
  EXPECT_FALSE(is_match("a\nb", "^b", false));
  EXPECT_EQ(replace_all("a.\nb.", "\\.$", "!", false), "a.\nb!");
}

TEST(Re, BacktrackingLimitCountsAsNoMatch) {
  std::string text(32, 'a');
  text += "!";
  const char* pattern = "^(a|aa)+(?:b|c)$";
  EXPECT_FALSE(is_match(text, pattern, false));
  auto result = cached_regex(pattern, false).find_at(text);
  EXPECT_EQ(result.status, SearchStatus::Error);
  // A replacement that hits the limit leaves the text unchanged, even the matches before it.
  EXPECT_EQ(replace_all(text, pattern, "x", false), text);
  std::string mixed = "x " + text;
  const char* early_match = "x|(a|aa)+(?:b|c)$";
  EXPECT_TRUE(cached_regex(early_match, false).find_all(mixed).failed);
  EXPECT_EQ(replace_all(mixed, early_match, "y", false), mixed);
  EXPECT_EQ(replace_all("x a", early_match, "y", false), "y a");
}

// Only the start positions whose attempt hits the limit are lost; the scan goes on after them,
// unless the caller asks it to end at the first such start.
TEST(Re, ScanGoesOnAfterAStartThatHitsTheLimit) {
  const std::string text = "x " + std::string(32, 'a') + "! x b";
  const Regex& re = cached_regex("x|b|(a|aa)+(?:b|c)$", false);
  auto starts_of = [](const MatchList& list) {
    std::vector<std::size_t> starts;
    for (const auto& m : list.matches) starts.push_back(m.start());
    return starts;
  };
  auto all = re.find_all(text);
  EXPECT_TRUE(all.failed);
  EXPECT_EQ(starts_of(all), (std::vector<std::size_t>{0, 36, 38}));
  SearchText subject(text);
  auto stopped = re.find_all(subject, OnSearchError::stop);
  EXPECT_TRUE(stopped.failed);
  EXPECT_EQ(starts_of(stopped), std::vector<std::size_t>{0});
}

// Ill-formed UTF-8 is searched as its lossy decoding; offsets and groups keep to the caller's bytes.
TEST(Re, IllFormedInputIsSearchedLossily) {
  const std::string text = "a\xFF b\xE2\x82 \xC3\xA9" "c";  // a lone byte, a cut-off sequence, then "éc"
  EXPECT_TRUE(is_match(text, "b", false));
  EXPECT_TRUE(is_match(text, "^a\\W \\w\\W \\w+$", false));
  auto all = cached_regex("(\\w+)", false).find_all(text);
  ASSERT_EQ(all.matches.size(), 3u);
  EXPECT_EQ(all.matches[1].start(), 3u);
  EXPECT_EQ(all.matches[2].get(1), "\xC3\xA9" "c");
  EXPECT_EQ(all.matches[2].start(), 7u);
  auto from_inside = cached_regex("\\S+", false).find_at(text, 5);  // inside the cut-off sequence
  ASSERT_TRUE(from_inside.found());
  EXPECT_EQ(from_inside.captures.start(), 7u);
  auto bad_byte = cached_regex("\\x{FFFD}", false).find_at(text);
  ASSERT_TRUE(bad_byte.found());
  EXPECT_EQ(bad_byte.captures.get(0), "\xFF");
  EXPECT_EQ(replace_all("a\xFF" "b", "b", "c", false), "a\xEF\xBF\xBD" "c");
}

// A gate turned down at a callout makes the engine backtrack there; it is told positions in the
// caller's bytes, also when the text is searched in its lossy decoding.
TEST(Re, GateTurnsDownPathsAtCallouts) {
  const Regex& re = cached_regex("(\\w+)(?C1):", false);
  const std::string text = "\xFF ab: cd:";
  SearchText subject(text);
  EXPECT_EQ(re.find_at(subject).captures.start(), 2u);  // without a gate the callout is ignored
  std::set<std::size_t> asked;
  auto found = re.find_at(subject, 0, [&](std::size_t at) {
    asked.insert(at);
    return at > 4;
  });
  ASSERT_TRUE(found.found());
  EXPECT_EQ(found.captures.get(0), "cd:");
  EXPECT_EQ(asked, (std::set<std::size_t>{4, 8}));  // after "ab" (turned down) and after "cd"
}

TEST(Re, QuotedTextStaysAsWritten) {
  EXPECT_EQ(translate_pattern("\\Q\\w\\b\\1\\E\\w"), translate_pattern("\\Q\\w\\b\\1\\E") + translate_pattern("\\w"));
  EXPECT_TRUE(is_match("say \\w\\b\\1 now", "\\Q\\w\\b\\1\\E", false));
  EXPECT_FALSE(is_match("say a now", "\\Q\\w\\E", false));
  EXPECT_EQ(replace_all("a]b \\ w", "[\\Q]\\w\\E]", "_", false), "a_b _ _");  // inside a class too
  EXPECT_TRUE(is_match("a\\b", "\\Qa\\b", false));                      // quoted to the end
}

TEST(Re, InlineFlagsAndExtendedMode) {
  EXPECT_TRUE(is_match("A\nB", "(?s)a.b", true));
  EXPECT_FALSE(is_match("A\nB", "a.b", true));
  EXPECT_EQ(replace_all("Hello World", "(?x) hello \\s+\n   (world)", "$1", true), "World");
  EXPECT_EQ(replace_all("ab Ab AB", "(?i:a)b", "x", false), "x x AB");
  EXPECT_EQ(replace_all("aaa", "a{1,2}?", "x", false), "xxx");
  EXPECT_EQ(replace_all("\xE0\xA4\xA8.", "(?<=[\\x{0900}-\\x{097F}])\\.", "!", false), "\xE0\xA4\xA8!");
}

// A pattern that does not compile costs its own rule, not the program: it never matches, every
// search of it reports an engine error, and the cache keeps the message.
TEST(Re, BadPatternFailsItsRuleAndIsRecorded) {
  const std::string bad = std::string(kDeliberatelyBad) + "a(b";
  const Regex& re = cached_regex(bad, true);
  EXPECT_EQ(re.error(), "missing closing parenthesis");
  EXPECT_EQ(re.find_at("a(b").status, SearchStatus::Error);
  EXPECT_TRUE(re.find_all("a(b").failed);
  EXPECT_FALSE(is_match("a(b", bad, true));
  EXPECT_EQ(replace_all("a(b", bad, "x", true), "a(b");
  EXPECT_EQ(re.split("a(b"), std::vector<std::string_view>{"a(b"});
  auto entries = cached_patterns();
  auto entry = std::find_if(entries.begin(), entries.end(), [&](const CachedPattern& e) { return e.pattern == bad; });
  ASSERT_NE(entry, entries.end());
  EXPECT_TRUE(entry->case_insensitive);
  EXPECT_EQ(entry->error, "missing closing parenthesis");
}

// Threads that start together on patterns that no thread has used yet, each with a different
// number of groups (so each thread's match data grows as it goes): every pattern is compiled once,
// and every thread finds the same matches. Worth running under tsan.
TEST(Re, SharedByManyThreadsFromAColdStart) {
  constexpr int kThreads = 16, kPatterns = 40;
  auto pattern = [](int i) {
    std::string extra_groups;
    for (int g = 0; g < i % 8; ++g) extra_groups += "()";
    return "(?#threads " + std::to_string(i) + ")\\b(w)(\\d+)" + extra_groups + "\\b";
  };
  std::latch start(kThreads);
  std::vector<std::vector<std::string>> results(kThreads, std::vector<std::string>(kPatterns));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int j = 0; j < kPatterns; ++j) {
        int i = (t * 7 + j) % kPatterns;  // each thread begins at another pattern
        results[t][i] = replace_all("w3 W7 w13", pattern(i), "$2$1", i % 2 == 0);
      }
    });
  }
  for (auto& th : threads) th.join();
  std::vector<std::string> expected;
  for (int i = 0; i < kPatterns; ++i) expected.push_back(i % 2 == 0 ? "3w 7W 13w" : "3w W7 13w");
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(results[t], expected) << t;
  auto entries = cached_patterns();
  for (int i = 0; i < kPatterns; ++i) {
    auto same = [&](const CachedPattern& e) { return e.pattern == pattern(i); };
    EXPECT_EQ(std::count_if(entries.begin(), entries.end(), same), 1) << pattern(i);
  }
}

}  // namespace
}  // namespace quintava
