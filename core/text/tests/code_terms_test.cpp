#include "text/code_terms.h"

#include <gtest/gtest.h>

#include <random>

#include "text/re.h"
#include "base/unicode.h"

namespace quintava {
namespace {

TEST(CodeTerms, SpokenTermsBecomeWritten) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      // product names
      {"we moved from my sequel to post gres q l on kuber netes",
       "we moved from MySQL to PostgreSQL on Kubernetes"},
      {"NODE DOT JS and next js with graph ql", "Node.js and Next.js with GraphQL"},
      {"typescript stays, type script changes", "typescript stays, TypeScript changes"},
      // names joined by "underscore"
      {"set user underscore id", "set user_id"},
      {"User Underscore ID", "User_ID"},
      {"a underscore b and c underscore d", "a_b and c_d"},
      {"a underscore b underscore c", "a_b_c"},
      {"a\xC2\xA0underscore b underscore c", "a_b_c"},  // no-break space
      // U+180E is "\s" to the pattern but not white space to the split: nothing to join
      {"a\xE1\xA0\x8Eunderscore\xE1\xA0\x8E" "b c underscore d", "a\xE1\xA0\x8Eunderscore\xE1\xA0\x8E" "b c_d"},
      // file names
      {"open index dot js and Main Dot PY", "open index.js and Main.PY"},
      {"notes dot docx", "notes dot docx"},
      {"my-app dot json", "my-app.json"},
      {"build main dot cpp and main dot c", "build main.cpp and main.c"},
      // dotted names
      {"dot env", ".env"},
      {"edit the dot env file", "edit the .env file"},
      {"add it to dot gitignore.", "add it to .gitignore."},
      {"dot git hub", ".GitHub"},
      {"polka dot envelope", "polka dot envelope"},
      // case phrases
      {"camel case user name and save it", "userName and save it"},
      {"snake case max retries.", "max_retries."},
      {"constant case api base url, then", "API_BASE_URL, then"},
      {"Title Case: hello world", "Hello World"},
      {"kebab-case my component", "my-component"},
      {"screaming  snake case retry count", "RETRY_COUNT"},
      {"camel case user inbox", "userInbox"},
      {"pascal case one two three four five six", "pascal case one two three four five six"},
      {"snake case version 2 is out", "version_2 is out"},
      {"pascal case user profile) and camel case get item", "UserProfile) and getItem"},
      {"snake case a b\nthen go", "a_b\nthen go"},  // a line break after the phrase stays
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(apply_code_terms(c.in), c.out) << c.in;
}

TEST(CodeTerms, CaseIdentifierStyles) {
  std::vector<std::string> words = {"user", "profile", "id"};
  struct Case {
    const char* style;
    const char* out;
  } cases[] = {
      {"camel", "userProfileId"},   {"pascal", "UserProfileId"},    {"snake", "user_profile_id"},
      {"kebab", "user-profile-id"}, {"title", "User Profile Id"},   {"constant", "USER_PROFILE_ID"},
      {"screaming \t snake", "USER_PROFILE_ID"}, {"upper snake", "USER_PROFILE_ID"},
  };
  for (const auto& c : cases) EXPECT_EQ(build_case_identifier(words, c.style), c.out) << c.style;
}

}  // namespace
}  // namespace quintava

namespace quintava {
namespace {

// Joining words by a spoken "underscore" resumes its search near the last join instead of at the
// start of the text; on any text it must give what searching again from the start gives (a match
// that would join nothing is passed over).
std::string join_from_start_each_time(std::string text) {
  const Regex& re = cached_regex(R"(\b([A-Za-z0-9][A-Za-z0-9_]*)\s+underscore\s+([A-Za-z0-9]+)\b)", true);
  std::size_t from = 0;
  while (true) {
    auto result = re.find_at(text, from);
    if (!result.found()) return text;
    std::string joined, piece;
    std::string matched(result.captures.get(0));
    matched += ' ';
    for (std::size_t pos = 0; pos < matched.size();) {
      std::size_t from = pos;
      if (!is_white_space(next_code_point(matched, pos))) {
        piece.append(matched, from, pos - from);
        continue;
      }
      if (!piece.empty() && to_lower(piece) != "underscore") joined += (joined.empty() ? "" : "_") + piece;
      piece.clear();
    }
    if (joined == result.captures.get(0)) {
      from = result.captures.start() + 1;
      continue;
    }
    text.replace(result.captures.start(), result.captures.end() - result.captures.start(), joined);
    from = 0;
  }
}

TEST(CodeTerms, UnderscoreJoinsMatchSearchingFromTheStart) {
  const char* words[] = {"a", "B", "x_y", "underscore", "Underscore", "dot", "9", "\xC3\xA9", "under\xC5\xBF" "core",
                         "a-b", "underscore", "c"};
  const char* gaps[] = {" ", "  ", "\n", "\t", "\xC2\xA0", "\xE3\x80\x80", "\xE1\xA0\x8E", " \xE1\xA0\x8E"};
  std::mt19937 rng(7);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    int count = 1 + static_cast<int>(rng() % 12);
    for (int i = 0; i < count; ++i) {
      if (i > 0) text += gaps[rng() % std::size(gaps)];
      text += words[rng() % std::size(words)];
    }
    EXPECT_EQ(apply_code_terms(text), apply_code_terms(join_from_start_each_time(text))) << text;
  }
}

TEST(CodeTerms, LongUnderscoreChainIsOneName) {
  std::string text = "x";
  for (int i = 0; i < 4000; ++i) text += " underscore y";
  std::string expected = "x";
  for (int i = 0; i < 4000; ++i) expected += "_y";
  EXPECT_EQ(apply_code_terms(text), expected);
}

}  // namespace
}  // namespace quintava
