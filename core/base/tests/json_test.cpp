/*
 * Exercises the JSON layer through two sample records whose shapes list their fields, and whose
 * codecs are specialised from those shapes. Writer cases compare exact text, since key order,
 * float layout and escapes are all part of the stored form. Reader cases feed object and array
 * forms, then tables of faulty texts with the message each must give. The last cases cover the
 * route through an nlohmann value: parse_value builds one from text under the same depth limit,
 * and from_value reads a record out of one.
 */
#include "base/json.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdlib>
#include <random>

#include <nlohmann/json.hpp>

namespace quintava {
namespace {

// A small record type that uses every kind of codec.
enum class Kind { Cat, Dog, BigBird };
// Indexed by the numeric value of Kind, so the order here must match the order of the enumerators.
constexpr std::array<std::string_view, 3> kind_texts{"cat", "dog", "bigBird"};

struct Toy {
  std::string name;
  std::string colour;
};

// The starting values matter: a field missing from the input keeps them, and the reader cases
// check for the 1.5, Dog and {"a", "b"} given here.
struct Pet {
  std::string name;
  double weight = 1.5;
  Kind kind = Kind::Dog;
  std::vector<std::string> tags{"a", "b"};
  std::vector<Toy> toys;
  std::map<std::string, Kind> friends;
  std::optional<std::string> note;
  std::uint64_t visits = 0;
  std::uint32_t version = 0;
  bool indoor = true;
};

// Declared ahead because the codec specialisations below take the addresses of these functions as
// template arguments, and those specialisations have to stand outside the unnamed namespace,
// before the first use of the codecs.
const json::RecordShape<Toy>& toy_shape();
const json::RecordShape<Pet>& pet_shape();

}  // namespace
}  // namespace quintava

template <>
struct quintava::json::Codec<quintava::Kind> {
  // Hands the reader the same table that write() indexes, so both directions share one spelling;
  // the type name goes in for the reader to use.
  static std::unique_ptr<Node> node(Kind& out) { return enum_node(out, kind_texts, "Kind"); }
  static void write(Writer& w, Kind v) { w.string(kind_texts[static_cast<std::size_t>(v)]); }
};
template <>
struct quintava::json::Codec<quintava::Toy> : RecordCodec<Toy, &toy_shape> {};
template <>
struct quintava::json::Codec<quintava::Pet> : RecordCodec<Pet, &pet_shape> {};

namespace quintava {
namespace {

// Both statics are built on the first call and shared by later ones. The 2 is the least number of
// elements the array form must have, here both fields, which is why ["x"] is refused with
// "expected struct Toy with 2 elements".
const json::RecordShape<Toy>& toy_shape() {
  static const auto fields = std::array{json::field<&Toy::name>("name", json::Required),
                                        json::field<&Toy::colour>("colour", json::Required)};
  static const json::RecordShape<Toy> shape{"Toy", fields, 2};
  return shape;
}

// The order of the fields is the order of the written keys and also the meaning of positions in
// the array form, so moving one changes stored data. Only the name is required, hence the minimum
// of 1; the ten fields set the upper limit of the array form.
const json::RecordShape<Pet>& pet_shape() {
  static const auto fields = std::array{
      json::field<&Pet::name>("name", json::Required), json::field<&Pet::weight>("weight"),
      json::field<&Pet::kind>("kind"),                 json::field<&Pet::tags>("tags"),
      json::field<&Pet::toys>("toys"),                 json::field<&Pet::friends>("friends"),
      json::field<&Pet::note>("note"),                 json::field<&Pet::visits>("visits"),
      json::field<&Pet::version>("version"),           json::field<&Pet::indoor>("indoor")};
  static const json::RecordShape<Pet> shape{"Pet", fields, 1};
  return shape;
}

using ::testing::HasSubstr;

TEST(JsonWriter, FloatLayouts) {
  // The place of the leading digit picks the layout, not the number of digits: 1.25e-5 stays plain
  // as 0.0000125, while 1e-6 already takes an exponent. At the upper end 1e15 is still plain and
  // 1e16 is not. Negative zero keeps its sign.
  const std::pair<double, const char*> cases[] = {
      {1.0, "1.0"},
      {2.5, "2.5"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {-3.0, "-3.0"},
      {0.1, "0.1"},
      {123.456, "123.456"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.5e16, "1.5e16"},
      {123456789012345.6, "123456789012345.6"},
      {1e-4, "0.0001"},
      {1e-5, "0.00001"},
      {1.25e-5, "0.0000125"},
      {1e-6, "1e-6"},
      {1e-7, "1e-7"},
      {-1.5e-7, "-1.5e-7"},
      {1.2345e20, "1.2345e20"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {1.0 / 3.0, "0.3333333333333333"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(json::format_float(value), text) << value;
}

TEST(JsonWriter, FloatsReadBackExactly) {
  // A fixed seed makes a failure repeatable.
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    // Random bit patterns, unlike random values from a range, reach all magnitudes, both signs and
    // subnormal numbers.
    double v = std::bit_cast<double>(rng());
    // Infinities and NaN are written as null, so there is no number to read back.
    if (!std::isfinite(v)) continue;
    std::string text = json::format_float(v);
    double back = std::strtod(text.c_str(), nullptr);
    // Compared as bits because == would accept 0.0 for -0.0.
    ASSERT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(v)) << text;
    // Every written float also reads back through the strict reader.
    auto read = json::parse<double>(text);
    ASSERT_TRUE(read) << text << ": " << read.error;
    ASSERT_EQ(std::bit_cast<std::uint64_t>(*read.value), std::bit_cast<std::uint64_t>(v)) << text;
  }
}

TEST(JsonWriter, EscapesOnlyWhatJsonRequires) {
  // The explicit length of 4 keeps the leading zero byte, which would otherwise end the string at
  // once. The slash and 0x7F go out unescaped, as JSON asks for escapes only on quotes,
  // backslashes and characters below 0x20.
  const std::pair<std::string, const char*> cases[] = {
      {"plain", R"("plain")"},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x00\x01\x1b\x1f", 4), R"("\u0000\u0001\u001b\u001f")"},
      {"\x7f caf\xC3\xA9 \xE2\x86\x92 \xF0\x9F\x98\x80", "\"\x7f caf\xC3\xA9 \xE2\x86\x92 \xF0\x9F\x98\x80\""},
  };
  // Ill-formed bytes would make the whole file unreadable: they are written as U+FFFD.
  EXPECT_EQ(json::serialize(std::string("a\xff\xc3" "b")), "\"a\xEF\xBF\xBD\xEF\xBF\xBD" "b\"");
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(json::serialize(value), text);
    auto back = json::parse<std::string>(text);
    ASSERT_TRUE(back) << back.error;
    EXPECT_EQ(*back.value, value);
  }
}

TEST(JsonWriter, CompactAndPrettyForms) {
  Pet pet;
  pet.name = "Rex";
  pet.tags = {"x"};
  pet.toys = {{"ball", "red"}};
  // The largest 64-bit value, 2^64 - 1, has no exact double, so the digits come out right only if
  // the integer is never turned into a float.
  pet.visits = 18446744073709551615u;
  EXPECT_EQ(json::serialize(pet),
            R"({"name":"Rex","weight":1.5,"kind":"dog","tags":["x"],"toys":[{"name":"ball","colour":"red"}],)"
            R"("friends":{},"note":null,"visits":18446744073709551615,"version":0,"indoor":true})");
  // Emptying one list and filling the map lets the pretty form show an empty container on its
  // key's line next to filled ones.
  pet.tags.clear();
  pet.friends = {{"tom", Kind::Cat}};
  EXPECT_EQ(json::serialize(pet, json::Layout::Pretty),
            "{\n"
            "  \"name\": \"Rex\",\n"
            "  \"weight\": 1.5,\n"
            "  \"kind\": \"dog\",\n"
            "  \"tags\": [],\n"
            "  \"toys\": [\n"
            "    {\n"
            "      \"name\": \"ball\",\n"
            "      \"colour\": \"red\"\n"
            "    }\n"
            "  ],\n"
            "  \"friends\": {\n"
            "    \"tom\": \"cat\"\n"
            "  },\n"
            "  \"note\": null,\n"
            "  \"visits\": 18446744073709551615,\n"
            "  \"version\": 0,\n"
            "  \"indoor\": true\n"
            "}");
  EXPECT_EQ(json::serialize(std::vector<std::string>{}, json::Layout::Pretty), "[]");
}

TEST(JsonReader, ObjectAndArrayForms) {
  // One text holds the accepted variations: surrounding blanks, keys in free order, an enum as a
  // single-key object, a toy as an array, and an integer for a double. Unknown keys are skipped
  // even when nested or repeated, and "Name" is unknown because matching is case-sensitive.
  auto full = json::parse<Pet>(
      R"( {"indoor":false,"name":"Rex","weight":3,"kind":{"bigBird":null},"tags":[],"toys":[["ball","red"],)"
      R"({"colour":"blue","extra":[1,{"a":null}],"name":"rope"}],"friends":{"tom":"cat","tom":"dog"},)"
      R"("note":"hi","visits":18446744073709551615,"version":4294967295,"Name":"ignored","zz":1,"zz":2} )");
  ASSERT_TRUE(full) << full.error;
  const Pet& p = *full.value;
  EXPECT_EQ(p.name, "Rex");
  EXPECT_EQ(p.weight, 3.0);
  EXPECT_EQ(p.kind, Kind::BigBird);
  EXPECT_TRUE(p.tags.empty());
  ASSERT_EQ(p.toys.size(), 2u);
  EXPECT_EQ(p.toys[0].colour, "red");
  EXPECT_EQ(p.toys[1].name, "rope");
  // Repeated keys are a fault for record fields but not for map entries, where the later value
  // wins.
  EXPECT_EQ(p.friends, (std::map<std::string, Kind>{{"tom", Kind::Dog}}));
  EXPECT_EQ(p.note, "hi");
  EXPECT_EQ(p.visits, 18446744073709551615u);
  EXPECT_EQ(p.version, 4294967295u);
  EXPECT_FALSE(p.indoor);

  // Missing optional fields keep the starting values; the array form fills fields in order.
  auto few = json::parse<Pet>(R"(["Rex",-2.5e1])");
  EXPECT_TRUE(std::signbit(*json::parse<double>("-0").value));
  // Minus zero counts as a float in the reader, so the double above keeps its sign and an unsigned
  // field refuses it.
  EXPECT_EQ(json::parse<Pet>(R"({"name":"a","visits":-0})").error, "invalid type: floating point `-0`, expected u64");
  ASSERT_TRUE(few) << few.error;
  EXPECT_EQ(few.value->weight, -25.0);
  EXPECT_EQ(few.value->tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(few.value->note, std::nullopt);
  // An explicit null for an optional field reads as no value and counts as present, not as a
  // fault.
  auto minimal = json::parse<Pet>(R"({"name":"Rex","note":null})");
  ASSERT_TRUE(minimal) << minimal.error;
  EXPECT_EQ(minimal.value->kind, Kind::Dog);
}

TEST(JsonReader, FaultsFailTheWholeRead) {
  // The inputs are std::string so that zero bytes inside them survive. A position counts from 1:
  // {"name":"a"} is 12 characters long, so a zero byte right after it is at column 13. The integer
  // limits are tried one past the end, 2^64 for visits and 2^32 for version.
  const std::pair<std::string, const char*> cases[] = {
      {"\xEF\xBB\xBF{\"name\":\"a\"}", "byte-order mark"},
      {R"({"name":"a"} x)", "syntax error"},
      {R"({"name":"a"}{})", "syntax error"},
      {R"({"name":"a"})" + std::string(1, '\0'), "trailing characters at line 1, column 13"},
      {"{\"name\":\"a\"}\n " + std::string(1, '\0') + "x", "trailing characters at line 2, column 2"},
      {"", "syntax error"},
      {" \t\r\n", "syntax error"},
      {R"({"name":"a",})", "syntax error"},
      {R"({"name":"a" /* c */})", "syntax error"},
      {R"({'name':"a"})", "syntax error"},
      {R"({"name":"a","weight":01})", "syntax error"},
      {R"({"name":"a","weight":NaN})", "syntax error"},
      {R"({"name":"a","weight":1e400})", "number overflow"},
      {"{\"name\":\"a\xff\"}", "syntax error"},
      {R"({"name":"\ud800"})", "syntax error"},
      {"{\"name\":\"a\tb\"}", "syntax error"},
      {R"({"name":"a","name":"a"})", "duplicate field `name`"},
      {R"({"name":"a","note":null,"note":null})", "duplicate field `note`"},
      {R"({"weight":1})", "missing field `name`"},
      {R"({"name":null})", "invalid type: null, expected a string"},
      {R"({"name":"a","tags":null})", "invalid type: null, expected a sequence"},
      {R"({"name":"a","tags":["x",null]})", "invalid type: null, expected a string"},
      {R"({"name":"a","weight":"3"})", "invalid type: string \"3\", expected f64"},
      {R"({"name":"a","indoor":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"name":"a","kind":"Cat"})", "unknown variant `Cat`, expected one of `cat`, `dog`, `bigBird`"},
      {R"({"name":"a","kind":{"cat":null,"dog":null}})", "expected map with a single key"},
      {R"({"name":"a","kind":{}})", "expected map with a single key"},
      {R"({"name":"a","kind":{"cat":1}})", "expected unit variant"},
      {R"({"name":"a","friends":{"tom":"Cat"}})", "unknown variant `Cat`"},
      {R"({"name":"a","visits":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"name":"a","visits":1.0})", "invalid type: floating point `1`, expected u64"},
      {R"({"name":"a","visits":18446744073709551616})", "expected u64"},
      {R"({"name":"a","version":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"name":"a","toys":[{"name":"x"}]})", "missing field `colour`"},
      {R"({"name":"a","toys":[["x"]]})", "invalid length 1, expected struct Toy with 2 elements"},
      {R"({"name":"a","toys":[["x","y","z"]]})", "invalid length 3, expected struct Toy with 2 elements"},
      {R"({"name":"a","toys":["x"]})", "invalid type: string \"x\", expected struct Toy"},
      {R"([])", "invalid length 0, expected struct Pet with at least 1 elements"},
      {R"(["a",1,"dog",[],[],{},null,0,0,true,"extra"])", "invalid length 11, expected struct Pet with at most 10"},
      {R"(null)", "invalid type: null, expected struct Pet"},
      {R"("Rex")", "expected struct Pet"},
  };
  for (const auto& [text, fault] : cases) {
    auto r = json::parse<Pet>(text);
    EXPECT_FALSE(r) << text;
    // The table holds only the telling part of a message; the real one may carry more around it,
    // such as a position.
    EXPECT_THAT(r.error, HasSubstr(fault)) << text;
  }
}

TEST(JsonReader, DuplicateKnownKeyFailsBeforeItsValue) {
  // The second value is not even valid JSON: the duplicate is what gets reported.
  auto r = json::parse<Pet>(R"({"name":"a","name":[[[ )");
  EXPECT_EQ(r.error, "duplicate field `name`");
}

TEST(JsonReader, DepthLimitCountsSkippedValues) {
  // The outer object is one level, and depth - 1 brackets follow. For 128 that makes 127 arrays
  // inside the object, the deepest accepted; 129 is one too many. The "skip" key is no field of
  // Pet, so this depth is reached in a value that is thrown away.
  auto nested = [](int depth) {
    return R"({"name":"a","skip":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
  };
  EXPECT_TRUE(json::parse<Pet>(nested(128))) << json::parse<Pet>(nested(128)).error;
  EXPECT_THAT(json::parse<Pet>(nested(129)).error, HasSubstr("recursion limit"));
  // Deep input far beyond the limit fails cleanly.
  EXPECT_FALSE(json::parse<Pet>(nested(200000)));
}

TEST(JsonReader, ParsedValuesStopAtTheDepthLimit) {
  // Here the brackets alone make the depth. In the object form the innermost 0 is no container and
  // adds no level.
  auto arrays = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  auto objects = [](std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += "{\"a\":";
    return text + "0" + std::string(depth, '}');
  };
  // The expected fault is compared in full, unlike in the record cases above.
  struct Case {
    std::string text;
    std::string fault;  // empty: parsed
  };
  const Case cases[] = {
      {arrays(128), ""},
      {objects(128), ""},
      {arrays(129), "nested more than 128 levels deep"},
      {objects(129), "nested more than 128 levels deep"},
      // Far beyond the limit: refused at once, nothing deeper built, copied or freed by recursion.
      {arrays(1'000'000), "nested more than 128 levels deep"},
      {objects(1'000'000), "nested more than 128 levels deep"},
      {"[1,", "parse error at line 1, column 4: syntax error while parsing value - unexpected end of input; "
              "expected '[', '{', or a literal"},
      {std::string("[1]\0", 4), "trailing characters at line 1, column 4"},
  };
  for (const auto& c : cases) {
    // Only the first 40 characters label a failure, since some texts run to millions.
    SCOPED_TRACE(c.text.substr(0, 40));
    // Starts as a string so that the check for null below proves a failed parse resets the value
    // instead of leaving it alone.
    nlohmann::json value = "before";
    auto fault = json::parse_value(c.text, value);
    // No fault comes back as an empty optional, which value_or turns into the empty text used in
    // the table.
    EXPECT_EQ(fault.value_or(""), c.fault);
    if (c.fault.empty()) EXPECT_EQ(value.dump(), nlohmann::json::parse(c.text).dump());
    else EXPECT_TRUE(value.is_null());
  }
}

TEST(JsonReader, ParsedValuesReadAlikeWithoutPositions) {
  auto value = nlohmann::json::parse(R"({"weight":2,"name":"Rex","toys":[["a","b"]],"kind":{"cat":null}})");
  // The same shapes and codecs serve an already built value, including the array form of a toy and
  // the object form of an enum.
  auto ok = json::from_value<Pet>(value);
  ASSERT_TRUE(ok) << ok.error;
  EXPECT_EQ(ok.value->weight, 2.0);
  EXPECT_EQ(ok.value->kind, Kind::Cat);
  EXPECT_EQ(ok.value->toys.size(), 1u);

  // Members are visited in key order, so the first fault by that order is named.
  auto bad = json::from_value<Pet>(nlohmann::json::parse(R"({"weight":"x","indoor":null,"name":"a"})"));
  EXPECT_EQ(bad.error, "invalid type: null, expected a boolean");
  // With no source text to point into, the messages end without a line and column.
  EXPECT_EQ(json::from_value<Pet>(nlohmann::json(5)).error, "invalid type: integer `5`, expected struct Pet");
  // A negative integer is stored as an integer by nlohmann and must still be accepted for a
  // double.
  EXPECT_EQ(json::from_value<Pet>(nlohmann::json::parse(R"({"name":"a","weight":-3})")).value->weight, -3.0);
}

}  // namespace
}  // namespace quintava
