#include "sync/code.h"

#include <gtest/gtest.h>

#include <set>

namespace quintava {
namespace {

TEST(SyncCodeTest, TypedFormsValidateToTheCanonicalCodeOrToNothing) {
  const std::string canonical = "5TNW8HPZRY4JKVX6";
  struct Case {
    std::string typed;
    std::optional<std::string> code;
  };
  const Case cases[] = {
      {"5TNW8HPZRY4JKVX6", canonical},
      {"5tnw8hpzry4jkvx6", canonical},
      {"5TNW-8HPZ-RY4J-KVX6", canonical},
      {" 5tnw 8hpz\nry4j\t/kvx6. ", canonical},
      {"ABCD-EFGH-iIlL-oO00", "ABCDEFGH11110000"},  // I and L read as 1, O as 0
      {"ABCD-EFGH-JKMN-PQRU", std::nullopt},        // U is no symbol
      {"abcd-efgh-jkmn-pqru", std::nullopt},
      {"5TNW-8HPZ-RY4J-KVX", std::nullopt},      // fifteen
      {"5TNW-8HPZ-RY4J-KVX6-7", std::nullopt},   // seventeen
      {"5TNW-8HPZ-RY4J-KVX\u00C9", std::nullopt},  // the accented letter is dropped, not read as E
      {"5TNW8HPZRY4JKVX\uFF16", std::nullopt},   // a full-width digit is dropped too
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(validate_sync_code(c.typed), c.code) << c.typed;
  EXPECT_EQ(normalize_sync_code("a-\u00E9-b\xFF" "c"), "ABC");
  EXPECT_EQ(validate_sync_code(format_sync_code(canonical)), canonical);
}

TEST(SyncCodeTest, NewCodesAreCanonicalAndDiffer) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string code = new_sync_code();
    ASSERT_EQ(code.size(), 16u);
    EXPECT_EQ(code.find_first_of("ILOU"), std::string::npos) << code;
    EXPECT_EQ(validate_sync_code(code), code);
    seen.insert(code);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(SyncCodeTest, GroupsCountBytesAndMendSplitCharacters) {
  EXPECT_EQ(format_sync_code("5TNW8HPZRY4JKVX6"), "5TNW-8HPZ-RY4J-KVX6");
  EXPECT_EQ(format_sync_code("ABCDEFGHJ"), "ABCD-EFGH-J");
  EXPECT_EQ(format_sync_code(""), "");
  EXPECT_TRUE(code_groups("").empty());
  // "é" is two bytes: the cut after byte 4 splits the second one, which shows as U+FFFD on both sides.
  EXPECT_EQ(format_sync_code("a\u00E9\u00E9\u00E9"), "a\u00E9\uFFFD-\uFFFD\u00E9");
  EXPECT_EQ(format_sync_code("ab\u20AC"), "ab\uFFFD-\uFFFD");
}

}  // namespace
}  // namespace quintava
