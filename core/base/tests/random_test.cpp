/*
 * Draws from the real generator, so the checks rely on 122 random bits, or 32 random bytes,
 * practically never repeating.
 */
#include "base/random.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

namespace quintava {
namespace {

TEST(Random, UuidV4HasVersionVariantAndLayout) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto id = new_uuid_v4();
    EXPECT_THAT(id, ::testing::MatchesRegex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(Random, BytesHaveRequestedLengthAndVary) {
  auto a = random_bytes(32);
  auto b = random_bytes(32);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 32u);
  EXPECT_NE(*a, *b);
  // Asking for nothing succeeds with an empty vector; only a generator failure gives no value.
  EXPECT_TRUE(random_bytes(0).has_value());
}

}  // namespace
}  // namespace quintava
