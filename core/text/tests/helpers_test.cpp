/*
 * Each table row gives an input and the exact bytes expected back, and a failed check prints the
 * input so the row can be found.
 */
#include "text/helpers.h"

#include <gtest/gtest.h>

namespace quintava {
namespace {

TEST(Helpers, Capitalisation) {
  struct Case {
    const char* in;
    const char* first;
    const char* if_lower;
  } cases[] = {
      {"eBay", "EBay", "EBay"},
      {"3 items", "3 items", "3 items"},
      {"Hello", "Hello", "Hello"},
      {"\xC3\x9F" "e", "SSe", "SSe"},                    // sharp s becomes two capitals
      {"\xC3\xA9t\xC3\xA9", "\xC3\x89t\xC3\xA9", "\xC3\x89t\xC3\xA9"},
      {"\xE0\xA4\xA8", "\xE0\xA4\xA8", "\xE0\xA4\xA8"},  // a script without case
      {"", "", ""},
  };
  // Both functions run on every row; a first character without a capital form, and an empty
  // string, come back unchanged.
  for (const auto& c : cases) {
    EXPECT_EQ(capitalize_first(c.in), c.first) << c.in;
    EXPECT_EQ(capitalize_if_lowercase(c.in), c.if_lower) << c.in;
  }
}

// Text outside closed blocks keeps its inner blanks and loses those at both ends. An opening tag
// that is never closed stays, with all that follows it.
TEST(Helpers, StripThinkTags) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"<think>plan\nmore</think>\n\nThe answer.", "The answer."},
      {"<think>a</think>One <think>b</think>two ", "One two"},
      {"<think>never closed\nAnswer", "<think>never closed\nAnswer"},
      {"  plain  ", "plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_think_tags(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace quintava
