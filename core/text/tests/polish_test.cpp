/*
 * Checks the text polish from its single steps up to the whole pipeline. The swear word filter and
 * the spacing step are tested on their own tables first. The pipeline tests then start from
 * everything_on and switch options off or over, so each expected text shows what the remaining
 * steps do together. Random transcripts, for which no expected text exists, are checked for valid
 * UTF-8, and then for equal results when eight threads call polish_text at once.
 */
#include "text/polish.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "text/regional.h"
#include "text/swear_words.h"
#include "base/unicode.h"

namespace quintava {
namespace {

struct PolishCase {
  const char* input;
  const char* expected;
};

// Set phrases are handled as a whole: "the hell" goes, and "holy shit" becomes "wow". When the
// opening words are removed, their comma goes too and the next word takes the capital. The two
// blanks left in "this  thing" are expected, as this filter does not tidy every gap it leaves.
TEST(PolishSwearWords, CleanUpRowsSoftenOrRemove) {
  std::vector<PolishCase> cases = {
      {"what the hell is this", "what is this"},
      {"This is bullshit", "This is nonsense"},
      {"holy shit", "wow"},
      {"Fuck it, let's go", "Let's go"},
      {"this f*** thing", "this  thing"},
      {"we fucked up the release", "we messed up the release"},
      {"the code is shitty", "the code is bad"},
      {"that bastard", "that jerk"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(filter_swear_words(c.input, Profanity::cleanUp), c.expected) << c.input;
  }
}

// The first letter stays in its own case and each later letter becomes one asterisk, so the seven
// letters of "fucking" give "f" and six asterisks. The "hell" after it is not masked.
TEST(PolishSwearWords, MaskAndKeep) {
  std::vector<PolishCase> cases = {
      {"damn it", "d*** it"},
      {"motherfucker", "m***********"},
      {"wtf", "w**"},
      {"fucking hell", "f****** hell"},
      {"Shit, that's it", "S***, that's it"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(filter_swear_words(c.input, Profanity::mask), c.expected) << c.input;
  }
  EXPECT_EQ(filter_swear_words("damn it", Profanity::keep), "damn it");
}

// Two full stops shrink to one, but three are kept as an ellipsis. Of ",." the full stop survives.
// Blanks at the ends go, while a line break at the end stays; a line break before a comma is
// removed.
TEST(PolishSpacing, BlanksPunctuationAndEnds) {
  std::vector<PolishCase> cases = {
      {"Hello , world", "Hello, world"},
      {"Wait.. what", "Wait. what"},
      {"Wait... what", "Wait... what"},
      {"yes,.", "yes."},
      {", well", "well"},
      {"a\n, b", "a, b"},
      {"  ends here\n", "ends here\n"},
      {"tab\t\there ", "tab here"},
  };
  for (const auto& c : cases) EXPECT_EQ(fix_spacing(c.input), c.expected) << c.input;
}

// Returns a fresh copy on each call, so a test can change its options without touching another's.
FormatOptions everything_on() {
  FormatOptions options;
  options.dictionary = {"Kubernetes", "GitHub"};
  options.bullet = "• ";
  options.fixGrammar = true;
  options.smartLists = true;
  options.email = true;
  options.profanity = Profanity::cleanUp;
  options.tone = Tone::casual;
  return options;
}

// One sentence has to pass through all the steps: the greeting and sign-off get their own
// paragraphs, the markers between them become a numbered list, and the colon before the list
// replaces a full stop.
TEST(PolishPipeline, DictatedEmailWithListCodeTermsAndSwearWord) {
  EXPECT_EQ(polish_text("hi john quick update on the type script migration. first, fix the damn "
                        "build. second, update node dot js. thanks sarah",
                        everything_on()),
            "Hi John,\n\nQuick update on the TypeScript migration:\n1. Fix the build\n"
            "2. Update Node.js.\n\nThanks,\nSarah");
}

TEST(PolishPipeline, IndianEnglishWithRupeeAmounts) {
  FormatOptions options = everything_on();
  options.email = false;
  // The regional step is a separate call made before the polish, which must leave its amounts
  // alone: one lakh fifty thousand is 100,000 + 50,000, grouped the Indian way as 1,50,000.
  std::string regional =
      apply_regional_format("I am knowing him since two years. we paid one lakh fifty thousand rupees and "
                            "Rs. 1500 yesterday night",
                            RegionalFormat::india);
  EXPECT_EQ(polish_text(regional, options),
            "I know him for two years. We paid ₹1,50,000 and ₹1,500 last night");
}

TEST(PolishPipeline, OptionsGateTheirSteps) {
  // With translate set, "i has went" and "kubernetis" stay wrong, although fixGrammar is on and
  // the dictionary holds "Kubernetes".
  FormatOptions translate = everything_on();
  translate.translate = true;
  translate.email = false;
  // No grammar and no dictionary spelling; code terms, repeats, swear words and spacing still run.
  EXPECT_EQ(polish_text("i has went to kubernetis  ,  the the damn git hub", translate),
            "i has went to kubernetis, the GitHub");

  // The very casual tone leaves the greeting and the list items in lower case and drops the last
  // full stop.
  FormatOptions casual = everything_on();
  casual.tone = Tone::veryCasual;
  casual.dictionary.clear();
  EXPECT_EQ(polish_text("hi john", casual), "hi john");
  EXPECT_EQ(polish_text("first, eggs. second, milk.", casual), "1. eggs\n2. milk");

  // Without lists the markers stay as words. The sentence after a full stop gets its capital, but
  // the first letter of the text is left as it was.
  FormatOptions plain = everything_on();
  plain.smartLists = false;
  plain.email = false;
  EXPECT_EQ(polish_text("first, eggs. second, milk.", plain), "first, eggs. Second, milk.");
  EXPECT_EQ(polish_text("", plain), "");

  // Hindi turns each sentence's full stop into a danda, also at the very end.
  FormatOptions hindi = plain;
  hindi.language = "hi";
  EXPECT_EQ(polish_text("नमस्ते. आप कैसे हैं.", hindi), "नमस्ते। आप कैसे हैं।");
}

// Random transcripts from pieces that stress the steps: emoji, other scripts, control
// characters, broken UTF-8, list and e-mail words, repeats and swear words.
std::string random_transcript(std::mt19937& random, std::size_t words) {
  // The two broken pieces are a lone byte and a sequence cut short. As a blank separates all
  // pieces, no later piece can complete them. The empty piece yields two blanks in a row, and
  // "the" is listed twice to make repeats likelier.
  static const std::vector<std::string> pieces = {
      "we",  "can", "first,", "second", "finally", "bullet", "point", "hi",   "thanks",
      "john", "the", "the",   "damn",   "f***",    "dot",    "js",    "i",    "is",
      "a",    "an",  "apple", "😀",     "नमस्ते.",  "日本語",  "\x01",  "\t",   "\n",
      "",     "—",   "₹",     "3.",     "-",       "\xff",   "\xe2\x82", "I'm", "Dear",
      "Regards", "camel", "case", "user", "name", "three", "things:", "and", "or", "w-", "want"};
  std::string text;
  for (std::size_t i = 0; i < words; ++i) {
    if (i) text += ' ';
    text += pieces[random() % pieces.size()];
  }
  return text;
}

TEST(PolishPipeline, AnyInputGivesValidText) {
  std::mt19937 random(4);
  FormatOptions options = everything_on();
  for (int round = 0; round < 300; ++round) {
    std::string input = random_transcript(random, 1 + random() % 60);
    options.bullet = round % 2 ? "• " : "- ";
    // The tone repeats every 4 rounds and the profanity setting every 3, so 12 rounds go through
    // each pairing, and 300 rounds do so 25 times.
    options.tone = static_cast<Tone>(round % 4);
    options.profanity = static_cast<Profanity>(round % 3);
    std::string output = polish_text(input, options);
    ASSERT_TRUE(is_valid_utf8(output)) << "input: " << input;
  }
  // The long text runs with the options left by the last round, 299.
  std::string long_text = random_transcript(random, 20000);
  EXPECT_TRUE(is_valid_utf8(polish_text(long_text, options)));
}

TEST(PolishPipeline, EightThreadsAtOnceGiveTheSingleThreadResults) {
  std::mt19937 random(8);
  std::vector<std::string> inputs;
  for (int i = 0; i < 40; ++i) inputs.push_back(random_transcript(random, 5 + random() % 40));
  inputs.push_back("hi john first, fix the damn build. second, update node dot js. thanks sarah");
  const FormatOptions options = everything_on();

  // The threads start first, so that they also race for the first compilation of every pattern
  // and the one-time set-up of the word maps (each test runs in a fresh process under ctest).
  std::vector<std::vector<std::string>> results(8, std::vector<std::string>(inputs.size()));
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < results.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int pass = 0; pass < 3; ++pass) {
        for (std::size_t i = 0; i < inputs.size(); ++i) {
          // Each thread starts five inputs further on: with 41 inputs, thread 1 begins at 5 and
          // thread 7 at 35. The remainder wraps round, so a pass still covers every input once.
          // Later passes overwrite the earlier results, and only the third is compared.
          std::size_t k = (i + t * 5) % inputs.size();
          results[t][k] = polish_text(inputs[k], options);
        }
      }
    });
  }
  // The results may be read only after every thread has been joined.
  for (auto& thread : threads) thread.join();
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    std::string expected = polish_text(inputs[k], options);
    for (const auto& per_thread : results) ASSERT_EQ(per_thread[k], expected) << inputs[k];
  }
}

}  // namespace
}  // namespace quintava
