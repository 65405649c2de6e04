/*
 * Checks how two payloads are merged and compared. Merging keeps the local items and appends
 * remote ones whose case-folded key is new; comparing then tells whether the result still differs
 * from the remote side. The table runs both steps on each pair, and compares in both directions
 * because equality must be symmetric.
 */
#include "sync/merge.h"

#include <gtest/gtest.h>

namespace quintava {
namespace {

Payload words(std::vector<std::string> list) { return Payload{1, std::move(list), {}, {}}; }
Payload snippets(std::vector<SyncSnippet> list) { return Payload{1, {}, std::move(list), {}}; }
Payload styles(std::vector<Style> list) { return Payload{1, {}, {}, std::move(list)}; }

TEST(SyncMergeTest, LocalItemsStayAndNewRemoteKeysFollowInRemoteOrder) {
  struct Case {
    Payload local, remote, merged;
    bool merged_equals_remote;
  };
  // Snippets are keyed by trigger and styles by app. On a shared key the local item wins, and a
  // difference in a snippet's text or a style's tone, even in case, makes the payloads unequal. A
  // style's name does not count.
  const Case cases[] = {
      {words({"Foo"}), words({"foo", "Bar", "BAR"}), words({"Foo", "Bar"}), true},
      {words({"\u00C9lan"}), words({"\u00E9lan"}), words({"\u00C9lan"}), true},  // non-ASCII letters fold too
      // A capital sigma that ends the word folds to the final sigma.
      {words({"\u03BF\u03C3\u03C2"}), words({"\u039F\u03A3\u03A3"}), words({"\u03BF\u03C3\u03C2"}), true},
      {words({"\u03BF\u03C3\u03C3"}), words({"\u039F\u03A3\u03A3"}), words({"\u03BF\u03C3\u03C3", "\u039F\u03A3\u03A3"}),
       false},
      {words({"\u0130"}), words({"i\u0307"}), words({"\u0130"}), true},  // İ lower-cases to two characters
      {words({"a", "A"}), words({"a"}), words({"a", "A"}), true},
      {words({"x", "y"}), words({}), words({"x", "y"}), false},
      {words({}), words({}), words({}), true},
      {snippets({{"BRB", "be right back"}}), snippets({{"brb", "Be right back"}}), snippets({{"BRB", "be right back"}}),
       false},
      {snippets({{"brb", "x"}}), snippets({{"BRB", "x"}, {"ty", "thanks"}, {"TY", "other"}}),
       snippets({{"brb", "x"}, {"ty", "thanks"}}), false},
      {styles({{"code.exe", "code", "formal"}}), styles({{"Code.exe", "Code", "casual"}}),
       styles({{"code.exe", "code", "formal"}}), false},
      {styles({{"code.exe", "code", "formal"}}), styles({{"CODE.EXE", "other name", "formal"}}),
       styles({{"code.exe", "code", "formal"}}), true},
      {styles({{"code.exe", "", "formal"}}), styles({{"code.exe", "", "Formal"}}), styles({{"code.exe", "", "formal"}}),
       false},
  };
  for (const auto& c : cases) {
    Payload merged = merge_payloads(c.local, c.remote);
    EXPECT_EQ(merged, c.merged) << serialize_payload(c.local) << " + " << serialize_payload(c.remote);
    EXPECT_EQ(payloads_equal(merged, c.remote), c.merged_equals_remote) << serialize_payload(c.remote);
    EXPECT_EQ(payloads_equal(c.remote, merged), c.merged_equals_remote);
  }
}

TEST(SyncMergeTest, MergedVersionIsOneAndEqualityIgnoresOrderRepeatsAndVersion) {
  // Versions 9 and 0 merge to 1, so the result is neither the larger nor the local one.
  Payload remote{0, {"b"}, {}, {}};
  EXPECT_EQ(merge_payloads(Payload{9, {"a"}, {}, {}}, remote).v, 1u);
  // Both sides reduce to the folded words a and b, whatever their order, repeats or version.
  EXPECT_TRUE(payloads_equal(Payload{3, {"a", "b", "a"}, {}, {}}, Payload{0, {"B", "A"}, {}, {}}));
  // A word and a snippet trigger with the same spelling are still different items.
  EXPECT_FALSE(payloads_equal(words({"a"}), snippets({{"a", ""}})));
}

}  // namespace
}  // namespace quintava
