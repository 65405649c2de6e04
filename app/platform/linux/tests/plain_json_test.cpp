#include "platform/linux/plain_json.h"

#include <gtest/gtest.h>

#include <string>

namespace quintava::platform::lnx {
namespace {

using nlohmann::json;

// What the quick reader reads is what the general parser reads, value types included; what it
// leaves (other values, invalid text) is the general parser's to read or refuse.
TEST(PlainJson, ReadsWhatTheGeneralParserReadsOrLeavesIt) {
  struct Case {
    std::string text;
    bool read;
  };
  const Case cases[] = {
      {R"({"phase":"recording","level":0.42,"mode":"dictation","locked":false,"message":"","theme":"fluid",)"
       R"("accent":"#FF6FB5","scale":1,"elapsed":3.5})",
       true},
      {R"( { "a" : -0 , "b" : 1E-7, "c": null, "d": true, "e": 18446744073709551615, "f": -9223372036854775808 } )",
       true},
      {R"({})", true},
      {R"({"a":1,"a":2})", true},  // the last one counts
      {R"({"message":"caf\u00e9"})", false},
      {"{\"message\":\"caf\xc3\xa9\"}", false},
      {R"({"a":[1]})", false},
      {R"({"a":{"b":1}})", false},
      {R"({"a":18446744073709551616})", false},  // beyond 64 bits: a double to the general parser
      {R"({"a":1e400})", false},
      {R"({"a":01})", false},
      {R"({"a":1.})", false},
      {R"({"a":.5})", false},
      {R"({"a":+1})", false},
      {R"({"a":1,})", false},
      {R"({"a" 1})", false},
      {R"({"a":1} x)", false},
      {R"({"a":"unclosed)", false},
      {R"({"a":tru})", false},
      {R"([1])", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto members = read_plain_object(c.text);
    ASSERT_EQ(members.has_value(), c.read);
    if (!members) continue;
    const json expected = json::parse(c.text);
    json got = json::object();
    for (const auto& [key, value] : *members) got[key] = value;
    EXPECT_EQ(got, expected);
    for (const auto& [key, value] : expected.items()) EXPECT_EQ(got[key].type(), value.type()) << key;
  }
}

}  // namespace
}  // namespace quintava::platform::lnx
