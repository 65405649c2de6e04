#include "text/email.h"

#include <gtest/gtest.h>

#include <string>

namespace quintava {
namespace {

TEST(EmailNames, GreetingAndSignOffNamesAreCapitalised) {
  struct Case {
    std::string_view pattern;
    const char* input;
    const char* expected;
  } cases[] = {
      {kGreetingNamePattern, "hi john how are you", "Hi John how are you"},
      {kGreetingNamePattern, "dear sarah", "Dear Sarah"},
      {kGreetingNamePattern, "hi there", "hi there"},
      {kGreetingNamePattern, "hello team", "hello team"},
      {kSignOffNamePattern, "see you tomorrow thanks john", "see you tomorrow. Thanks John"},
      {kSignOffNamePattern, "see you tomorrow! thanks john", "see you tomorrow! Thanks John"},
      {kSignOffNamePattern, "thank you all", "thank you all"},
      {kSignOffNamePattern, "best regards alex", "Best regards Alex"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(capitalize_greeting_names(c.input, c.pattern), c.expected) << c.input;
  }
}

// One broken byte (from a device or a reply) does not switch the layout off.
TEST(EmailLayout, IllFormedTextIsStillLaidOut) {
  EXPECT_EQ(capitalize_greeting_names("hi john \xFF", kGreetingNamePattern), "Hi John \xFF");
  EXPECT_EQ(format_email("hi john i wanted to follow up \xFF on the proposal thanks sarah"),
            "Hi John,\n\nI wanted to follow up \xFF on the proposal.\n\nThanks,\nSarah");
}

TEST(EmailLayout, GreetingBodyAndSignOff) {
  struct Case {
    const char* input;
    const char* expected;
  } cases[] = {
      {"hi john i wanted to follow up on the proposal we discussed yesterday thanks sarah",
       "Hi John,\n\nI wanted to follow up on the proposal we discussed yesterday.\n\nThanks,\nSarah"},
      {"Hi Sam, First point here. Second one. Third one. Fourth one. Fifth one.",
       "Hi Sam,\n\nFirst point here. Second one.\n\nThird one. Fourth one.\n\nFifth one."},
      {"The build is green. Best regards, Alex Smith",
       "The build is green.\n\nBest regards,\nAlex Smith"},
      {"All done. Sincerely", "All done.\n\nSincerely,"},
      {"Good morning team, the servers are back up. Cheers",
       "Good morning team,\n\nThe servers are back up.\n\nCheers,"},
      {"  One. Two. Three. Four. Five.  ", "  One. Two. Three. Four. Five.  "},
      {"Thanks John", "Thanks John"},
      {"Hi John, see you", "Hi John, see you"},
      {"we shipped it today. thanks", "we shipped it today. thanks"},
      {"", ""},
      {"   ", "   "},
  };
  for (const auto& c : cases) EXPECT_EQ(format_email(c.input), c.expected) << c.input;
}

TEST(EmailParagraphs, TwoSentencesPerParagraphFromFourSentences) {
  EXPECT_EQ(split_into_paragraphs("One. Two. Three."), "One. Two. Three.");
  EXPECT_EQ(split_into_paragraphs("One. Two! Three? \"Four.\""), "One. Two!\n\nThree? \"Four.\"");
  EXPECT_EQ(split_into_paragraphs("One.\nTwo. Three. Four."), "One.\nTwo. Three. Four.");
  // A control character in the body is kept, not taken for a sentence boundary.
  EXPECT_EQ(split_into_paragraphs("A\x01" "b. Two. Three. Four."), "A\x01" "b. Two.\n\nThree. Four.");
}

}  // namespace
}  // namespace quintava
