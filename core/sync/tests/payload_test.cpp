/*
 * Checks the JSON form of a payload in both directions. The writer is held to one exact compact
 * text, and what it writes must read back to an equal payload. The reader takes more forms than
 * the writer produces, so two tables list what it accepts and what it refuses.
 */
#include "sync/payload.h"

#include <gtest/gtest.h>

namespace quintava {
namespace {

TEST(SyncPayloadTest, WritesCompactJsonInDeclaredOrder) {
  EXPECT_EQ(serialize_payload(Payload{1, {}, {}, {}}), R"({"v":1,"dictionary":[],"snippets":[],"styles":[]})");
  Payload full{7, {"Foo", "bar"}, {{"brb", "be right back"}}, {{"code.exe", "code", "formal"}}};
  EXPECT_EQ(serialize_payload(full),
            R"({"v":7,"dictionary":["Foo","bar"],"snippets":[{"trigger":"brb","text":"be right back"}],)"
            R"("styles":[{"app":"code.exe","name":"code","tone":"formal"}]})");
}

TEST(SyncPayloadTest, EscapesOnlyWhatJsonRequiresAndReadsItBack) {
  // The literal is split after \x01 because a hex escape takes every hex digit that follows, and
  // the "e" would become part of it.
  const std::string word = "q\"b\\t\tc\x01" "e\u00E9/\x7F\x1B";
  Payload payload{1, {word}, {}, {}};
  std::string text = serialize_payload(payload);
  // Quote, backslash and control characters are escaped, while the slash, the accented letter and
  // 0x7F are written as they are.
  EXPECT_EQ(text, "{\"v\":1,\"dictionary\":[\"q\\\"b\\\\t\\tc\\u0001e\u00E9/\x7F\\u001b\"],\"snippets\":[],\"styles\":[]}");
  auto back = parse_payload(text);
  ASSERT_TRUE(back) << back.error;
  EXPECT_EQ(*back.value, payload);
}

TEST(SyncPayloadTest, RoundTripsKeepOrderAndDuplicates) {
  // The version is the largest 32-bit value. Empty strings, repeated triggers and an unknown tone
  // must survive too: reading neither validates nor removes duplicates.
  Payload payload{4294967295u,
                  {"b", "a", "b", "", "\u03A3\u03C2"},
                  {{"x", "1"}, {"x", "2"}, {"", ""}},
                  {{"a.exe", "a", "formal"}, {"a.exe", "", "nonsense"}, {"", "", ""}}};
  auto back = parse_payload(serialize_payload(payload));
  ASSERT_TRUE(back) << back.error;
  EXPECT_EQ(*back.value, payload);
}

TEST(SyncPayloadTest, AcceptedForms) {
  struct Case {
    std::string text;
    Payload expected;
  };
  // Objects and arrays are both read, arrays by position in declared order. Absent top-level
  // fields keep their defaults, and unknown keys are skipped, even when repeated. A style may
  // leave out any of its fields: ["code.exe"] gives an empty name and tone.
  const Case cases[] = {
      {"{}", {}},
      {"[]", {}},
      {R"({"v":1,"dictionary":["a"]})", {1, {"a"}, {}, {}}},
      {R"({"dictionary":["a"],"v":2})", {2, {"a"}, {}, {}}},
      {R"([3,["a"]])", {3, {"a"}, {}, {}}},
      {R"({"extra":[{"x":[1,{"y":null}]}],"extra":true,"v":1})", {1, {}, {}, {}}},
      {R"({"V":5})", {}},  // another key: v stays 0
      {R"({"v":4294967295})", {4294967295u, {}, {}, {}}},
      {R"({"snippets":[["brb","be right back"],{"text":"t","trigger":"g","more":0}]})",
       {0, {}, {{"brb", "be right back"}, {"g", "t"}}, {}}},
      {R"({"styles":[{},["code.exe"],["a","b","c"],{"tone":"casual"}]})",
       {0, {}, {}, {{}, {"code.exe", "", ""}, {"a", "b", "c"}, {"", "", "casual"}}}},
      {" \t\r\n{\"v\":1} \t\r\n", {1, {}, {}, {}}},
  };
  for (const auto& c : cases) {
    auto read = parse_payload(c.text);
    ASSERT_TRUE(read) << c.text << ": " << read.error;
    EXPECT_EQ(*read.value, c.expected) << c.text;
  }
}

TEST(SyncPayloadTest, RefusedForms) {
  // Known keys may appear only once and null replaces no value. The version must be a plain
  // integer from 0 to 4294967295, so 1.0 and -0 fail. A snippet needs both of its fields, and an
  // array may not hold more items than there are fields.
  const std::string refused[] = {
      "",
      "  ",
      "null",
      "1",
      "\"payload\"",
      R"({"v":1,"v":1})",
      R"({"dictionary":[],"dictionary":[]})",
      R"({"v":null})",
      R"({"v":-1})",
      R"({"v":-0})",
      R"({"v":4294967296})",
      R"({"v":1.0})",
      R"({"v":1e0})",
      R"({"v":"1"})",
      R"({"v":true})",
      R"({"dictionary":null})",
      R"({"dictionary":[1]})",
      R"({"dictionary":[null]})",
      R"({"dictionary":"a"})",
      R"({"snippets":[{"trigger":"t"}]})",
      R"({"snippets":[["only"]]})",
      R"({"snippets":[["a","b","c"]]})",
      R"({"snippets":[{"trigger":"t","text":null}]})",
      R"({"snippets":[{"trigger":"t","text":"x","trigger":"u"}]})",
      R"({"styles":[["a","b","c","d"]]})",
      R"({"styles":[{"tone":null}]})",
      R"({"styles":["code.exe"]})",
      R"([1,[],[],[],[]])",
      R"({"v":1} x)",
      R"({"v":1}{"v":1})",
      R"({"v":1,})",
      R"({'v':1})",
      R"({"v":01})",
      "{\"dictionary\":[\"a\tb\"]}",      // a raw control character
      R"({"dictionary":["\ud800"]})",      // an unpaired surrogate
      "{\"dictionary\":[\"\xC3\"]}",        // not UTF-8
      "\xEF\xBB\xBF{}",                     // a byte-order mark
      "{\"v\":1}\f",                        // form feed is no JSON whitespace
  };
  for (const auto& text : refused) EXPECT_FALSE(parse_payload(text)) << text;
  // The message has to name the type that was expected, not just report a failure.
  EXPECT_NE(parse_payload("1").error.find("struct Payload"), std::string::npos);
}

}  // namespace
}  // namespace quintava
