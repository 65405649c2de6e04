/*
 * Pins the exact output of the regional text rules with tables of input and expected text,
 * compared as whole strings so that the words left alone count as well. Address and rupee cases go
 * through apply_regional_format, while number parsing, full stops and prompt sentences are called
 * directly. One randomised test runs the spoken-rupee pattern beside a plainer one built here,
 * with the same callback, so the two runs differ in the pattern alone.
 */
#include "text/regional.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace quintava {
namespace {

// An address needs a "dot" part after the "at", so "meet me at home" stays as it is. One dot is
// joined and no more: "shop dot co dot in" ends as "shop.co dot in".
TEST(Regional, SpokenEmailAddressesInEveryRegion) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"write to sales at the rate shop dot com", "write to sales@shop.com"},
      {"sales at shop dot co dot in", "sales@shop.co dot in"},
      {"Mail Priya.K at the rate of acme-labs dot io today", "Mail Priya.K@acme-labs.io today"},
      {"meet me at home dot com", "meet me@home.com"},  // the pattern cannot tell intent
      {"meet me at home", "meet me at home"},
  };
  // These are the four values of RegionalFormat, none included, so the address rule must not come
  // to depend on the region.
  for (auto region : {RegionalFormat::none, RegionalFormat::us, RegionalFormat::uk, RegionalFormat::india}) {
    for (const auto& c : cases) EXPECT_EQ(apply_regional_format(c.in, region), c.out) << c.in;
  }
}

// Digits are grouped by three and then by twos, so 1,500,000 is regrouped as 15,00,000. Ten lakh
// keeps its word, but two crore fifty lakh is 25000000 and is written out. "five" and "nine" stay
// as words where "ten" becomes digits.
TEST(Regional, IndianRupeeAmounts) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"one lakh fifty thousand rupees", "₹1,50,000"},
      {"ten lakh rupees", "₹10 lakh"},
      {"two crore fifty lakh rupees", "₹2,50,00,000"},
      {"five rupees", "five rupees"},
      {"ten rupees", "₹10"},
      {"two hundred and fifty rupees", "₹250"},
      {"twenty-five rs. only", "₹25 only"},
      {"Rs. 1500", "₹1,500"},
      {"INR 1500", "₹1,500"},
      {"Rs 1,50,000", "₹1,50,000"},
      {"₹150000.50", "₹1,50,000.50"},
      {"₹1,500,000", "₹15,00,000"},
      {"pay 250 rupees now", "pay ₹250 now"},
      {"3 crore rupees", "₹3 crore"},
      {"five rupeesworth", "five rupeesworth"},
      // A lakh or a thousand of crores is no extra crore.
      {"two lakh crore rupees", "₹20,00,00,00,00,000"},
      {"five thousand crore rupees", "₹50,00,00,00,000"},
      // An amount already in digits keeps its multiplier word.
      {"2.5 lakh rupees", "₹2.5 lakh"},
      {"2 thousand rupees", "2 thousand rupees"},
      // A leading "and" is never part of an amount.
      {"nine rupees and eleven rupees", "nine rupees and ₹11"},
      // Too large for 64 bits: left as spoken.
      {"one crore crore crore rupees", "one crore crore crore rupees"},
  };
  for (const auto& c : cases) EXPECT_EQ(apply_regional_format(c.in, RegionalFormat::india), c.out) << c.in;
  // The US format must leave both the spoken amount and the one marked "Rs." alone.
  EXPECT_EQ(apply_regional_format("ten rupees and Rs. 1500", RegionalFormat::us), "ten rupees and Rs. 1500");
}

// The spoken-amount rule skips a run of number words that no currency word follows; it must find
// exactly what the rule without the skip finds.
TEST(Regional, SkippingRunsOfNumberWordsFindsTheSameAmounts) {
  // "seven" may stand before "seventeen" because a separator must follow each word, which makes
  // the matcher go back and try the longer one.
  const std::string number =
      "(?:zero|one|two|three|four|five|six|seven|eight|nine|ten|eleven|twelve|thirteen|fourteen|fifteen|"
      "sixteen|seventeen|eighteen|nineteen|twenty|thirty|forty|fifty|sixty|seventy|eighty|ninety|hundred|"
      "thousand|lakhs?|crores?|and)";
  // The first lookahead keeps a match from starting at "and". The last one rejects "rupeesworth",
  // even when the optional s is given back.
  const std::string plain = "\\b(?!and\\b)((?:" + number + "[\\s-]+)*" + number + ")\\s+(rupees?|rs\\.?)(?![\\p{L}])";
  const char* words[] = {"one", "Two", "twenty", "five", "hundred", "and", "lakh", "crores", "seventeen",
                         "seven", "rupees", "Rupee", "rs.", "RS", "rupeesworth", "x", "and-one", "2", ".", "\n"};
  // A hyphen may join number words but not lead to the currency, so "five - rupees" is no amount.
  // The empty gap glues words together, as in "sevenrupees".
  const char* gaps[] = {" ", "-", "  ", " - ", ""};
  // The fixed seed gives the same texts on each run, so a failure can be repeated.
  std::mt19937 random(106);
  for (int round = 0; round < 4000; ++round) {
    std::string text;
    for (std::size_t i = 0, n = 1 + random() % 20; i < n; ++i) {
      if (i > 0) text += gaps[random() % std::size(gaps)];
      text += words[random() % std::size(words)];
    }
    ASSERT_EQ(replace_all_with(text, spoken_rupees_pattern(), true, rupee_words_to_amount),
              replace_all_with(text, plain, true, rupee_words_to_amount))
        << text;
  }
}

// A bare multiplier counts once, so "hundred" is 100, and multipliers in a row multiply: two lakh
// crore is 2 × 100,000 × 10,000,000. Zero is a real value, distinct from the nullopt of an empty
// list or an unknown word.
TEST(Regional, ParseNumberWords) {
  using Words = std::vector<std::string>;
  struct Case {
    Words words;
    std::optional<std::uint64_t> value;
  } cases[] = {
      {{"one", "hundred", "and", "five"}, 105},
      {{"hundred"}, 100},
      {{"two", "thousand", "three", "hundred"}, 2300},
      {{"Two", "Crore", "fifty", "lakh"}, 25'000'000},
      {{"two", "lakh", "crore"}, 2'000'000'000'000},
      {{"crore"}, 10'000'000},
      {{"zero"}, 0},
      {{"and"}, std::nullopt},
      {{}, std::nullopt},
      {{"one", "million"}, std::nullopt},
      {{"crore", "crore", "crore"}, std::nullopt},  // 10^21 does not fit
  };
  for (const auto& c : cases) EXPECT_EQ(parse_number_words(c.words), c.value);
}

// Language and script decide together: "hi" gives Devanagari text a danda but leaves "Hello."
// alone, and "mr" keeps the full stop. A stop before a digit or after a space stays.
TEST(Regional, IndicFullStop) {
  struct Case {
    const char* in;
    std::optional<std::string_view> language;
    const char* out;
  } cases[] = {
      {"नमस्ते.", "hi", "नमस्ते।"},
      {"नमस्ते.", std::nullopt, "नमस्ते।"},
      {"नमस्ते.", "mr", "नमस्ते."},
      {"नमस्ते. आज", "hi", "नमस्ते। आज"},
      {"नमस्ते ।", "hi", "नमस्ते।"},
      {"नमस्ते .", "hi", "नमस्ते ."},
      {"नमस्ते.5", "hi", "नमस्ते.5"},
      {"আমরা.", "bn", "আমরা।"},
      {"ਅਸੀਂ.", "pa", "ਅਸੀਂ।"},
      {"آج.", "ur", "آج۔"},
      {"Hello.", "hi", "Hello."},
  };
  for (const auto& c : cases) EXPECT_EQ(indic_full_stop(c.in, c.language), c.out) << c.in;
}

TEST(Regional, IndicPromptSentence) {
  EXPECT_EQ(indic_prompt_sentence("hi"), "नमस्ते, आज हम योजना पर बात करेंगे।");
  EXPECT_EQ(indic_prompt_sentence("ur"), "السلام علیکم، آج ہم منصوبے پر بات کریں گے۔");
  // Language codes match exactly, so neither another case nor a longer or shorter code finds the
  // Hindi sentence.
  for (const char* other : {"en", "HI", "hin", "h", ""}) EXPECT_EQ(indic_prompt_sentence(other), std::nullopt) << other;
}

}  // namespace
}  // namespace quintava
