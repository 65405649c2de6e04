#include "base/unicode.h"

#include <gtest/gtest.h>

#include <string>

namespace quintava {
namespace {

const std::string kFffd = "\xEF\xBF\xBD";

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(Unicode, LossyDecodingGivesOneReplacementPerMaximalSubpart) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"abc", "abc"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},         // emoji kept
      {kFffd, kFffd},                                    // a genuine U+FFFD stays
      {"a\x80" "b", "a" + kFffd + "b"},                  // lone continuation byte
      {"\xC0\xAF", repeat(kFffd, 2)},                    // overlong lead: each byte alone
      {"\xE0\x80\x80", repeat(kFffd, 3)},                // E0 needs A0..BF second
      {"\xED\xA0\x80", repeat(kFffd, 3)},                // surrogate
      {"\xF0\x9F\x98", kFffd},                           // truncated 4-byte sequence: one
      {"\xF0\x9F\x98" "x", kFffd + "x"},
      {"\xE2\x82", kFffd},                               // truncated at the end
      {"\xF4\x90\x80\x80", repeat(kFffd, 4)},            // above U+10FFFF
      {"\xFF\xFE", repeat(kFffd, 2)},
      {"\xE2\x82\xAC\xE2\x82", "\xE2\x82\xAC" + kFffd},  // valid then truncated
  };
  for (const auto& c : cases) {
    EXPECT_EQ(from_utf8_lossy(c.in), c.out) << c.in;
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.in;
    EXPECT_TRUE(is_valid_utf8(from_utf8_lossy(c.in)));
  }
}

TEST(Unicode, CountsAndCutsInCodePoints) {
  std::string text = "h\xC3\xA9llo \xF0\x9F\x98\x80!";  // héllo 😀!
  EXPECT_EQ(char_count(text), 8u);
  EXPECT_EQ(char_count(""), 0u);
  EXPECT_EQ(take_chars(text, 2), "h\xC3\xA9");
  EXPECT_EQ(take_chars(text, 7), "h\xC3\xA9llo \xF0\x9F\x98\x80");
  EXPECT_EQ(take_chars(text, 100), text);
  EXPECT_EQ(skip_chars(text, 7), "!");
  EXPECT_EQ(to_utf8(to_code_points(text)), text);
  EXPECT_EQ(to_code_points(text).size(), 8u);
  // Byte 2 is inside "é", bytes 8..10 inside the emoji: cuts fall back to the character start.
  EXPECT_EQ(floor_char_boundary(text, 2), 1u);
  EXPECT_EQ(floor_char_boundary(text, 10), 7u);
  EXPECT_EQ(floor_char_boundary(text, 99), text.size());
  EXPECT_FALSE(is_char_boundary(text, 2));
  EXPECT_TRUE(is_char_boundary(text, 3));
}

TEST(Unicode, NeighbouringCharacters) {
  std::string text = "a\xC3\xA9\xF0\x9F\x98\x80";  // a é 😀
  EXPECT_EQ(char_before(text, 0), std::nullopt);
  EXPECT_EQ(char_before(text, 3), U'\u00E9');
  EXPECT_EQ(char_before(text, text.size()), U'\U0001F600');
  EXPECT_EQ(char_at(text, 1), U'\u00E9');
  EXPECT_EQ(char_at(text, text.size()), std::nullopt);
  EXPECT_EQ(first_char(""), std::nullopt);
  EXPECT_EQ(previous_boundary(text, 7), 3u);
  // Stray continuation bytes step back one byte at a time.
  EXPECT_EQ(previous_boundary("a\x80\x80", 3), 2u);
}

TEST(Unicode, TrimsUnicodeWhiteSpaceOnly) {
  // U+00A0 no-break space, U+2003 em space, U+3000 ideographic space are White_Space;
  // U+200B zero-width space is not.
  EXPECT_EQ(trim(" \t\n\xC2\xA0" "abc \xE2\x80\x83\xE3\x80\x80"), "abc");
  EXPECT_EQ(trim("\xE2\x80\x8B" "a"), "\xE2\x80\x8B" "a");
  EXPECT_EQ(trim_start("  a b  "), "a b  ");
  EXPECT_EQ(trim_end("  a b  "), "  a b");
  EXPECT_EQ(trim(" \n "), "");
  EXPECT_EQ(trim(""), "");
}

TEST(Unicode, FullCaseMappingInRootLocale) {
  struct Case {
    std::string in, lower, upper;
  } cases[] = {
      {"Hello", "hello", "HELLO"},
      {"stra\xC3\x9F" "e", "stra\xC3\x9F" "e", "STRASSE"},                 // ß uppers to SS
      {"\xC4\xB0", "i\xCC\x87", "\xC4\xB0"},                                // İ lowers to i + U+0307
      {"I", "i", "I"},                                                      // no Turkish dotless i
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82",  // ΟΔΟΣ -> οδος, final ς
       "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"},
      {"\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1", "\xCE\xA3\xCE\x91"},         // ΣΑ -> σα, not final
      {"\xEF\xAC\x81", "\xEF\xAC\x81", "FI"},                               // ﬁ ligature
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_lower(c.in), c.lower) << c.in;
    EXPECT_EQ(to_upper(c.in), c.upper) << c.in;
  }
  EXPECT_EQ(upper_char(U'\u00DF'), "SS");
  // Ill-formed input is mapped as its lossy decoding, never passed through broken.
  EXPECT_EQ(to_upper("a\xFF"), "A" + kFffd);
}

TEST(Unicode, AsciiCaseBlindEquality) {
  EXPECT_TRUE(equal_ignoring_ascii_case("Notes.EXE", "notes.exe"));
  EXPECT_TRUE(equal_ignoring_ascii_case("", ""));
  EXPECT_FALSE(equal_ignoring_ascii_case("notes.exe", "notes.ex"));
  EXPECT_FALSE(equal_ignoring_ascii_case("\xC3\x89", "\xC3\xA9"));  // É and é differ outside ASCII
}

TEST(Unicode, CharacterProperties) {
  struct Case {
    char32_t cp;
    bool alphabetic, numeric, upper, lower, space;
  } cases[] = {
      {U'a', true, false, false, true, false},
      {U'Z', true, false, true, false, false},
      {U'7', false, true, false, false, false},
      {U'\u0967', false, true, false, false, false},   // Devanagari digit one (Nd)
      {U'\u2167', true, true, true, false, false},     // Roman numeral eight (Nl)
      {U'\u00BD', false, true, false, false, false},   // vulgar fraction one half (No)
      {U'\u0928', true, false, false, false, false},   // Devanagari na
      {U'\u093F', true, false, false, false, false},   // Devanagari vowel sign i: Alphabetic mark
      {U'\u00AA', true, false, false, true, false},    // feminine ordinal: Lowercase, not Ll
      {U'\u00A0', false, false, false, false, true},
      {U'\u2028', false, false, false, false, true},
      {U'_', false, false, false, false, false},
      {U'\U0001F600', false, false, false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_alphabetic(c.cp), c.alphabetic) << std::hex << static_cast<unsigned>(c.cp);
    EXPECT_EQ(is_numeric(c.cp), c.numeric) << std::hex << static_cast<unsigned>(c.cp);
    EXPECT_EQ(is_uppercase(c.cp), c.upper) << std::hex << static_cast<unsigned>(c.cp);
    EXPECT_EQ(is_lowercase(c.cp), c.lower) << std::hex << static_cast<unsigned>(c.cp);
    EXPECT_EQ(is_white_space(c.cp), c.space) << std::hex << static_cast<unsigned>(c.cp);
  }
}

TEST(Unicode, AppendUtf8ReplacesNonScalarValues) {
  std::string out;
  append_utf8(out, 0xD800);
  append_utf8(out, 0x110000);
  append_utf8(out, U'\u20AC');
  EXPECT_EQ(out, kFffd + kFffd + "\xE2\x82\xAC");
}

TEST(Unicode, DecimalDigitsAreNdOnly) {
  EXPECT_TRUE(is_decimal_digit(U'7'));
  EXPECT_TRUE(is_decimal_digit(U'\u0967'));   // Devanagari one
  EXPECT_FALSE(is_decimal_digit(U'\u00BD'));  // one half (No)
  EXPECT_FALSE(is_decimal_digit(U'\u2167'));  // Roman eight (Nl)
  EXPECT_FALSE(is_decimal_digit(U'a'));
}

}  // namespace
}  // namespace quintava
