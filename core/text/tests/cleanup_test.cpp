#include "text/cleanup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quintava {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

std::string system_prompt(const PromptOptions& options) { return build_polish_prompt(options).first; }

std::size_t count_of(const std::string& text, const std::string& piece) {
  std::size_t n = 0;
  for (auto pos = text.find(piece); pos != std::string::npos; pos = text.find(piece, pos + 1)) ++n;
  return n;
}

TEST(CleanupPrompt, UserMessageAndDefaults) {
  auto options = new_prompt_options("hello there");
  EXPECT_EQ(build_polish_prompt(options).second, "<transcript>\nhello there\n</transcript>");
  EXPECT_TRUE(options.fixGrammar);
  EXPECT_TRUE(options.smartLists);
  EXPECT_FALSE(options.email);
  EXPECT_EQ(options.tone, Tone::casual);
  EXPECT_EQ(options.profanity, Profanity::cleanUp);
  EXPECT_EQ(options.regional, RegionalFormat::none);
  // The defaults add only the swear-word line after the examples.
  auto system = system_prompt(options);
  EXPECT_THAT(system, Not(HasSubstr("typed into")));
  EXPECT_THAT(system, Not(HasSubstr("Spell these")));
  EXPECT_THAT(system, Not(HasSubstr("Regional conventions")));
  EXPECT_THAT(system, Not(HasSubstr("Write the final text in")));
}

TEST(CleanupPrompt, AppLine) {
  auto options = new_prompt_options("x");
  options.app.title = "Inbox - Gmail";
  EXPECT_THAT(system_prompt(options), Not(HasSubstr("typed into")));  // no app name: no line at all

  options.app.app_name = "Slack";
  options.app.title = "";
  EXPECT_THAT(system_prompt(options), HasSubstr("\n\nThe text will be typed into Slack.\n"));

  std::string title;
  for (int i = 0; i < 90; ++i) title += "é";
  options.app.title = title;
  std::string cut;
  for (int i = 0; i < 80; ++i) cut += "é";
  EXPECT_THAT(system_prompt(options), HasSubstr("\n\nThe text will be typed into Slack (window: " + cut + ").\n"));
}

TEST(CleanupPrompt, NamesOutputLanguageAndStyleRules) {
  auto options = new_prompt_options("x");
  std::string expected = "\nSpell these names and terms exactly like this:  Ana , n1";
  options.dictionary = {" Ana ", "n1"};
  for (int i = 2; i < 70; ++i) {
    options.dictionary.push_back("n" + std::to_string(i));
    if (i < 60) expected += ", n" + std::to_string(i);
  }
  options.outputLanguage = " French ";
  options.customInstructions = "  Use British spelling.  ";
  auto system = system_prompt(options);
  EXPECT_THAT(system, HasSubstr(expected + "\n"));
  EXPECT_THAT(system, HasSubstr("\nWrite the final text in  French . If the speaker used another language or mixed "
                                "languages, translate it naturally into  French ; this is the one exception to "
                                "keeping their exact words."));
  EXPECT_THAT(system, EndsWith("\nThe user's own style rules (apply them, but never add content): Use British "
                               "spelling."));

  options.outputLanguage = "   ";
  options.customInstructions = " \t ";
  system = system_prompt(options);
  EXPECT_THAT(system, Not(HasSubstr("Write the final text in")));
  EXPECT_THAT(system, Not(HasSubstr("style rules")));
}

TEST(CleanupPrompt, RegionalEmailAndSwearWordLines) {
  auto options = new_prompt_options("x");
  auto plain = system_prompt(options);
  for (auto regional : {RegionalFormat::india, RegionalFormat::us, RegionalFormat::uk}) {
    options.regional = regional;
    auto system = system_prompt(options);
    EXPECT_EQ(count_of(system, "\nRegional conventions ("), 1u);
  }
  options.regional = RegionalFormat::uk;
  EXPECT_THAT(system_prompt(options),
              HasSubstr("\nRegional conventions (UK): \u00a3 for pounds, dates as DD/MM/YYYY, British spelling."));

  options.regional = RegionalFormat::none;
  options.email = true;
  EXPECT_THAT(system_prompt(options), HasSubstr("\nThis is an e-mail"));
  EXPECT_THAT(plain, Not(HasSubstr("This is an e-mail")));

  options = new_prompt_options("x");
  options.profanity = Profanity::mask;
  auto masked = system_prompt(options);
  options.profanity = Profanity::keep;
  EXPECT_EQ(masked, system_prompt(options));
  EXPECT_THAT(masked, EndsWith("\nKeep any swear words exactly as spoken."));
  EXPECT_THAT(plain, Not(HasSubstr("Keep any swear words")));
}

TEST(CleanupPrompt, SlotsFollowTheSwitchesAndTheTone) {
  auto options = new_prompt_options("x");
  options.fixGrammar = false;
  options.smartLists = false;
  auto system = system_prompt(options);
  EXPECT_THAT(system, HasSubstr("- Fix punctuation and capitalization. Fix only obvious grammar slips.\n"));
  EXPECT_THAT(system, HasSubstr("\n- Keep the speaker's phrasing even when it is informal.\n"));
  EXPECT_THAT(system, HasSubstr("\n- Keep everything as running sentences, even when the speaker lists things. Turn "
                                "spoken \"new line\" / \"new paragraph\" into line breaks.\n"));

  const std::pair<Tone, std::string> tones[] = {
      {Tone::formal,
       "Tone: Formal: complete sentences, standard capitalization and punctuation, polished professional wording.\n"},
      {Tone::casual,
       "Tone: Casual: conversational, normal capitalization, light punctuation, no trailing period on short "
       "messages.\n"},
      {Tone::veryCasual,
       "Tone: Very casual: all lowercase, minimal punctuation, no trailing period, like a quick text message.\n"},
  };
  for (const auto& [tone, line] : tones) {
    options.tone = tone;
    EXPECT_THAT(system_prompt(options), HasSubstr("\n" + line + "\n"));
  }
  options.tone = Tone::prompt;
  system = system_prompt(options);
  auto tone_at = system.find("\nTone: Prompt: ");
  ASSERT_NE(tone_at, std::string::npos);
  auto example_at = system.find("\nExample for Prompt style:\n<transcript>", tone_at);
  ASSERT_NE(example_at, std::string::npos);
  EXPECT_EQ(system.find('\n', tone_at + 1), example_at);  // right after the tone text
}

TEST(CleanupWords, LowercaseWordsSplitAtEverythingButLettersAndNumbers) {
  EXPECT_EQ(lowercase_words("Don't STOP-me, 3rd café!  ½ x"),
            (std::vector<std::string>{"don", "t", "stop", "me", "3rd", "café", "½", "x"}));
  EXPECT_EQ(lowercase_words("  ...  "), std::vector<std::string>{});
  EXPECT_EQ(remove_all("a<t><t>b<t", "<t>"), "ab<t");
}

struct FastCase {
  std::string text;
  std::optional<std::string> result;
  Tone tone = Tone::casual;
  bool fix_grammar = true;
};

TEST(CleanupFastRoad, TakesOnlyShortCleanUtterances) {
  std::string nine = "We can ship the build on Friday after lunch.";
  std::string twenty_five_words;
  for (int i = 0; i < 25; ++i) twenty_five_words += i ? " word" : "Word";
  const FastCase cases[] = {
      {"Sounds good to me", "Sounds good to me"},
      {"Sounds good to me too", std::nullopt},  // five words with grammar fixing on
      {"Sounds good to me too", "Sounds good to me too", Tone::casual, false},
      {twenty_five_words, twenty_five_words, Tone::casual, false},
      {twenty_five_words + " word", std::nullopt, Tone::casual, false},
      {"sounds good", std::nullopt},
      {"5 minutes late", "5 minutes late"},
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"Yes I mean no", std::nullopt},
      {"You know what", std::nullopt},
      {"Add a comma", std::nullopt},
      {"Two lakh", std::nullopt},
      {"Okay, sorry", std::nullopt},
      {"Sounds good.", "Sounds good"},
      {"Yes. Sounds good.", "Yes. Sounds good."},
      {nine, nine, Tone::casual, false},
      {"Sounds good...", "sounds good", Tone::veryCasual},
      {"Sounds good", "Sounds good.", Tone::formal},
      {"Sounds good", "Sounds good.", Tone::prompt},
      {"Sounds good!", "Sounds good!", Tone::formal},
      {"  Sounds good  ", "Sounds good"},
  };
  for (const auto& c : cases) {
    auto options = new_prompt_options(c.text);
    options.tone = c.tone;
    options.fixGrammar = c.fix_grammar;
    EXPECT_EQ(fast_clean_up(options), c.result) << c.text;
  }
}

TEST(CleanupFastRoad, SettingsThatNeedTheModel) {
  auto options = new_prompt_options("Sounds good");
  options.customInstructions = " ";
  EXPECT_EQ(fast_clean_up(options), std::nullopt);
  options = new_prompt_options("Sounds good");
  options.outputLanguage = "French";
  EXPECT_EQ(fast_clean_up(options), std::nullopt);
  options.outputLanguage = "  ";
  EXPECT_EQ(fast_clean_up(options), "Sounds good");

  options = new_prompt_options("What the fuck");
  EXPECT_EQ(fast_clean_up(options), std::nullopt);
  options.profanity = Profanity::keep;
  EXPECT_EQ(fast_clean_up(options), "What the fuck");
}

struct ReplyCase {
  std::string name;
  std::string reply;
  std::string transcript;
  std::optional<std::string> result;
  bool translate = false;
  bool prompt_tone = false;
};

TEST(CleanupReplyCheck, AcceptsEditsAndRejectsAnswersAndAdditions) {
  std::string long_transcript = "please send the quarterly budget report to finance before friday";
  const ReplyCase cases[] = {
      {"tags removed", " <transcript>Hello there.</transcript> ", "hello there", "Hello there."},
      {"quotes dropped", "\"Hello there.\"", "hello there", "Hello there."},
      {"quoted transcript keeps quotes", "\"Hello there.\"", "\"hello there\"", "\"Hello there.\""},
      {"two quotes only", "\"\"", "hello", std::nullopt},
      {"empty", "  ", "hello", std::nullopt},
      {"question needs a mark", "What time is it.", "um so what time is it", std::nullopt},
      {"question kept", "What time is it?", "um so what time is it", "What time is it?"},
      {"fillers before a question", "You know what I think.", "you know what I think", std::nullopt},
      {"prompt tone skips the question test", "What time is it.", "um so what time is it", "What time is it.", false,
       true},
      {"three words never novel", "Totally new words", "hello there", "Totally new words"},
      {"half novel rejected", "Hello there brand new", "hello there", std::nullopt},
      {"numbers are never novel", "Hello there 42 7", "hello there", "Hello there 42 7"},
      {"too long", std::string(2 * 11 + 41, 'a'), "hello there", std::nullopt},
      {"coverage fails", "Please forward it.", long_transcript, std::nullopt},
      {"five content words never fail coverage", "Sure.", "ship the new build today", "Sure."},
      {"number words ignored with a digit", "It costs $25.", "it costs twenty five dollars", "It costs $25."},
      {"translation only checks length", "Bonjour tout le monde, comment allez-vous", "hello everyone",
       "Bonjour tout le monde, comment allez-vous", true},
      {"translation too long", std::string(4 * 5 + 41, 'a'), "hello", std::nullopt, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(accept_llm_reply(c.reply, c.transcript, {}, c.translate, c.prompt_tone), c.result) << c.name;

  // Allowed words (the user's dictionary) count as known.
  EXPECT_EQ(accept_llm_reply("Hello there Quintava team", "hello there", {"quintava", "team"}, false, false),
            "Hello there Quintava team");
}

TEST(CleanupRules, FallbackCleanUp) {
  const std::tuple<std::string, Tone, std::string> cases[] = {
      {"so basically we should ship it", Tone::casual, "We should ship it"},
      {"so basically we should ship it", Tone::formal, "We should ship it."},
      {"so, basically we should ship it", Tone::casual, "So, basically we should ship it"},
      {"okay, well we should ship it", Tone::casual, "We should ship it"},
      {"meet at 5 no wait 6", Tone::casual, "Meet at 6"},
      {"meet at 5 no wait 6", Tone::formal, "Meet at 6."},
      {"meet at 5 pm, no wait, 6", Tone::casual, "Meet at 6"},
      {"call Anna, I mean Maria tomorrow", Tone::casual, "Call Maria tomorrow"},
      {"I I think so", Tone::casual, "I think so"},
      {"The the end", Tone::casual, "The the end"},
      {"I had had enough and that that was it", Tone::casual, "I had had enough and that that was it"},
      {"um, the plan uh is fine", Tone::casual, "The plan is fine"},
      {"first point new line second point", Tone::casual, "First point\nsecond point"},
      {"intro new paragraph body", Tone::casual, "Intro\n\nbody"},
      {"what time is it", Tone::casual, "What time is it?"},
      {"what time is it", Tone::formal, "What time is it?"},
      {"what time is it", Tone::prompt, "What time is it?"},
      {"what time is it", Tone::veryCasual, "what time is it?"},
      {"Okay...", Tone::veryCasual, "okay"},
      {"Done!", Tone::formal, "Done!"},
      {"um uh", Tone::formal, ""},
      {"...", Tone::veryCasual, ""},
      {"a  b\t\tc", Tone::casual, "A b c"},
  };
  for (const auto& [text, tone, result] : cases) EXPECT_EQ(clean_up_by_rules(text, tone), result) << text;
}

}  // namespace
}  // namespace quintava
