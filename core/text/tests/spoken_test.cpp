/*
 * Checks the rewriting of spoken English slips and the grammar rules with pairs of input and
 * expected text. The tables run through expect_cases, which takes the function under test as a
 * pointer, so fix_grammar with its extra tone argument is wrapped first. Many rows expect no
 * change; they mark where a rule must stop and matter as much as the rewrites. The word lists
 * behind the verb patterns are checked for their order as well.
 */
#include "text/spoken.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/grammar.h"

namespace quintava {
namespace {

struct SpokenCase {
  const char* input;
  const char* expected;
};

// A plain function pointer accepts only functions of this exact signature. EXPECT_EQ lets the
// remaining rows run after a failure, and the printed input tells which row it was.
void expect_cases(const std::vector<SpokenCase>& cases, std::string (*fix)(std::string_view)) {
  for (const auto& c : cases) EXPECT_EQ(fix(c.input), c.expected) << "input: " << c.input;
}

// When the first word is dropped or replaced its capital moves on, as in "An information" to
// "Information". Near misses stay: "effect change" is correct English, and in "a feedback form"
// the article belongs to "form".
TEST(SpokenEnglish, FixedRewritesKeepTheCapitalOfTheMatch) {
  expect_cases(
      {
          {"we discussed about the plan", "we discussed the plan"},
          {"Revert back soon", "Reply soon"},
          {"see you today night", "see you tonight"},
          {"today morning we met", "this morning we met"},
          {"I waited since two years", "I waited for two years"},
          {"I reached office late", "I reached the office late"},
          {"we should of known", "we should have known"},
          {"your welcome", "you're welcome"},
          {"this is better then that", "this is better than that"},
          {"between you and I", "between you and me"},
          {"I have three report", "I have three reports"},
          {"I have a three report", "I have a three report"},
          {"fill a feedback form", "fill a feedback form"},
          {"give me a feedback", "give me feedback"},
          {"An information", "Information"},
          {"it will effect change", "it will effect change"},
          {"it will effect the plan", "it will affect the plan"},
          {"I will not able to come", "I will not be able to come"},
      },
      fix_spoken_english);
}

// Object pronouns become subjects at the start of a sentence, with "I" moved last, so "Me and her"
// gives "She and I". After "come with" they are objects and stay.
TEST(SpokenEnglish, PronounsAndIntroductions) {
  expect_cases(
      {
          {"Me and her went", "She and I went"},
          {"Him and me went", "He and I went"},
          {"Them and us left", "They and we left"},
          {"Done. me and him left", "Done. He and I left"},
          {"come with me and him", "come with me and him"},
          {"Him and his wife came", "He and his wife came"},
          {"Myself Ravi from sales", "I'm Ravi from sales"},
          {"Lets go", "Let's go"},
          {"okay lets meet", "okay let's meet"},
      },
      fix_spoken_english);
}

// The auxiliary picks the form: "went" becomes "go" after "didn't" but "gone" after "have".
// "having" changes for possession, as with two kids, and not for lunch. "walked" after "didn't" is
// left as it stands.
TEST(SpokenEnglish, VerbFormsAfterAuxiliaries) {
  expect_cases(
      {
          {"I didn't Went there", "I didn't go there"},
          {"did he forgot", "did he forget"},
          {"she has ate", "she has eaten"},
          {"I have went", "I have gone"},
          {"I didn't walked", "I didn't walked"},
          {"I am knowing him", "I know him"},
          {"She is owning a car", "She owns a car"},
          {"my brother is having two kids", "my brother has two kids"},
          {"I am having lunch", "I am having lunch"},
          {"I am working here since 2019", "I have been working here since 2019"},
          {"Where you are going", "Where are you going"},
          {"how you think", "how do you think"},
      },
      fix_spoken_english);
}

// Longest first matters where a pattern tries its alternatives from left to right, since a short
// word could otherwise win over a longer one that begins with it. Byte order settles equal lengths
// and keeps the text the same each time.
TEST(SpokenEnglish, WordAlternationIsLongestFirstThenByBytes) {
  EXPECT_EQ(word_alternation(past_participles()),
            "forgot|began|drove|spoke|wrote|came|gave|knew|took|went|ate|did|saw");
  std::string base = word_alternation(past_to_base());
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // nine-letter words come before the eight-letter ones.
  EXPECT_EQ(base.rfind("completed|mentioned|submitted|attended|deployed|finished|informed", 0), 0u);
  EXPECT_TRUE(base.ends_with("did|got|met|saw"));
}

// Fixes the tone so that the function fits the pointer type that expect_cases takes.
std::string grammar_casual(std::string_view text) { return fix_grammar(text, Tone::casual); }

// The article follows the sound and not the letter: "a university" but "an hour". Contractions
// come out in lower case, so "Dont" gives "don't", and this tone does not put the capital back at
// the start of the text.
TEST(Grammar, ArticlesContractionsAgreementAndNegatives) {
  expect_cases(
      {
          {"a apple", "an apple"},
          {"a university", "a university"},
          {"a honest man", "an honest man"},
          {"an car", "a car"},
          {"an unicorn", "a unicorn"},
          {"an hour", "an hour"},
          {"An European", "An European"},
          {"Dont worry", "don't worry"},
          {"Thats fine", "that's fine"},
          {"im here", "I'm here"},
          {"he don't", "he doesn't"},
          {"they was late", "they were late"},
          {"I is ready", "I am ready"},
          {"we didn't see nobody", "we didn't see anybody"},
          {"I don't have nothing", "I don't have anything"},
          {"she never told no one", "she never told anyone"},
      },
      grammar_casual);
}

TEST(Grammar, CapitalsDependOnToneAndSkipAbbreviations) {
  EXPECT_EQ(fix_grammar("i think so. maybe", Tone::casual), "I think so. Maybe");
  // The very casual tone leaves both the pronoun "i" and the sentence start in lower case.
  EXPECT_EQ(fix_grammar("i think so. maybe", Tone::veryCasual), "i think so. maybe");
  EXPECT_EQ(fix_grammar("i'm sure. it works! then we go", Tone::formal),
            "I'm sure. It works! Then we go");
  // The dot of an abbreviation ends no sentence, so "today" keeps its small letter.
  EXPECT_EQ(fix_grammar("meet at 5 p.m. today", Tone::casual), "meet at 5 p.m. today");
  EXPECT_EQ(fix_grammar("cats vs. dogs", Tone::casual), "cats vs. dogs");
  // Here the "i" belongs to the abbreviation and must not be raised like the pronoun.
  EXPECT_EQ(fix_grammar("i.e. this", Tone::casual), "i.e. this");
}

}  // namespace
}  // namespace quintava
