/*
 * Checks the path from a transcript to finished notes: building the prompt, splitting a long
 * transcript, asking the model and tidying its reply. The text functions are tested directly with
 * tables of input and expected output. The request tests use a fake server that hands out scripted
 * replies in order, so the number and order of requests matter. Up to 60,000 bytes go out in one
 * request; a longer transcript is first summarised part by part.
 */
#include "meetings/notes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "meetings/tasks.h"
#include "meetings/templates.h"
#include "meeting_test_support.h"
#include "testing/fake_openai.h"

namespace quintava {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr const char* kGeneralRulesStart = "Be factual: never invent names";

TEST(NotesPrompt, FrameSkeletonRulesAndOptionalParagraphs) {
  Settings settings;
  settings.outputLanguage = "German";
  // The second argument says whether the call's sound was recorded. With true there is no
  // paragraph about the microphone, so the language line comes right after the rules.
  const std::string sales = build_notes_prompt(settings, true, "sales");
  EXPECT_THAT(sales, StartsWith("You write sales call notes from a transcript. \"You\" is the user."));
  EXPECT_THAT(sales, HasSubstr("# <short, specific title>\n## Summary\n2–3 sentences: who the customer is"));
  EXPECT_THAT(sales, HasSubstr("Deal health\nOne line: Promising / Unsure / Unlikely, and why, based only on what "
                               "was said.\nBe factual:"));
  EXPECT_THAT(sales, EndsWith("if \"You\" never speaks in the transcript, give \"You\" nothing.\nWrite the notes in German."));

  // Default settings name no output language, so the microphone paragraph, asked for with false,
  // ends the prompt.
  Settings plain;
  const std::string lecture = build_notes_prompt(plain, false, "lecture");
  EXPECT_THAT(lecture, StartsWith("You write lecture notes"));
  EXPECT_THAT(lecture, HasSubstr("went past quickly.\nThis is a lecture or class."));
  EXPECT_THAT(lecture, EndsWith("in the teacher's terms. Never add facts, formulas or examples that weren't in the "
                                "transcript.\nOnly the user's microphone was recorded (an in-person meeting, or the "
                                "call's sound wasn't captured), so other voices may appear as \"You\"."));

  const std::string general = build_notes_prompt(plain, true, "general");
  EXPECT_EQ(build_notes_prompt(plain, true, ""), general);
  EXPECT_EQ(general.find("You write meeting notes"), 0u);
  // Ids are matched with their case, so Sales is unknown. It gets the general template, with the
  // word general where the known id has meeting; the comparison cuts off both openings and expects
  // the rest to be equal.
  const std::string other = build_notes_prompt(plain, true, "Sales");
  EXPECT_THAT(other, StartsWith("You write general notes"));
  EXPECT_EQ(other.substr(std::string("You write general").size()), general.substr(std::string("You write meeting").size()));

  for (const auto& [id, kind] : std::vector<std::pair<std::string, std::string>>{
           {"standup", "standup"}, {"oneOnOne", "1-on-1"}, {"interview", "interview"}}) {
    const std::string prompt = build_notes_prompt(plain, true, id);
    EXPECT_THAT(prompt, StartsWith("You write " + kind + " notes"));
    EXPECT_THAT(prompt, HasSubstr(kGeneralRulesStart));
  }

  Settings hindi;
  // The language is trimmed before use, and one of blanks alone counts as not set.
  hindi.outputLanguage = " Hindi \n";
  EXPECT_THAT(build_notes_prompt(hindi, true, "general"), EndsWith("nothing.\nWrite the notes in Hindi."));
  hindi.outputLanguage = " \t";
  EXPECT_EQ(build_notes_prompt(hindi, true, "general"), general);
}

TEST(NotesText, StripThinkBlock) {
  // At most one block is removed: the first, if its closing tag follows. Tags are matched in lower
  // case, and the result is trimmed even when no block was removed, as the never-closed case
  // shows.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"<think>plan</think>\n# Notes", "# Notes"},
      {"a<think>x</think>b<think>y</think>c", "ab<think>y</think>c"},
      {"x</think>y<think>z", "x</think>y<think>z"},
      {"  <think>never closed ", "<think>never closed"},
      {"<THINK>kept</THINK>", "<THINK>kept</THINK>"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(strip_think_block(in), out) << in;
}

TEST(NotesText, TidyingDropsSectionsOfPlaceholdersOnly) {
  const std::string long_filler = "- None " + std::string(120, 'x');
  // A ## section goes when its body has lines and they are all short placeholders. One real line
  // keeps the whole section, its placeholder included, and so does a ### heading. The 127-byte
  // line that starts with None is too long to count as filler. Runs of blank lines shrink to one,
  // and CRLF becomes LF.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"# T\n## Decisions\n- None\n## Key points\n- Budget agreed", "# T\n## Key points\n- Budget agreed"},
      {"## Open questions\n- Nothing was raised in the meeting\n## Next\n- a", "## Next\n- a"},
      {"## Open questions\n- Nothing was raised in the meeting\n- When does the pilot start?",
       "## Open questions\n- Nothing was raised in the meeting\n- When does the pilot start?"},
      {"## Risks\n" + long_filler, "## Risks\n" + long_filler},
      {"- None\n# T\n- N/A\n## S\n\n", "- None\n# T\n- N/A\n## S\n"},  // before a heading, the title, no body
      {"## S\n- n/a\n### Sub\n- none", "## S\n- n/a\n### Sub\n- none"},
      {"## S\n* Not discussed today\n  _ no owners were identified", ""},
      {"## A\n- x\n\n\n\n\n## B\n- y\n", "## A\n- x\n\n## B\n- y"},
      {"#No space\n- None", "#No space\n- None"},
      {"## A\r\n- None\r\n## B\r\n- z", "## B\n- z"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(clean_template_output(in), out) << in;
}

TEST(NotesText, TitleIsTheFirstHashLine) {
  // The first line that starts with one # and a space decides. If its text is blank there is no
  // title, even when a later line has one. Trimming covers the no-break space as well.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
      {"Intro\n# Budget review \n# Second", "Budget review"},
      {"#  \n# Later", std::nullopt},
      {"## Summary", std::nullopt},
      {"#Title", std::nullopt},
      {"# Ünïcode\u00a0", "Ünïcode"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(notes_title(in), out) << in;
}

TEST(NotesPacking, WholeLinesUpTo40000Bytes) {
  auto lines = [](std::vector<std::size_t> lengths, const std::string& end = "\n") {
    std::string text;
    for (std::size_t i = 0; i < lengths.size(); ++i) text += std::string(lengths[i], static_cast<char>('a' + i)) + end;
    return text;
  };
  auto sizes = [](const std::vector<std::string>& parts) {
    std::vector<std::size_t> out;
    for (const auto& p : parts) out.push_back(p.size());
    return out;
  };
  // With its feed each line has 20,000 bytes, so two fill a part to exactly 40,000 and the fifth
  // is left alone. One byte more per line, as in the next check, and two would need 40,002, so
  // they are kept apart.
  EXPECT_EQ(sizes(pack_transcript_parts(lines({19999, 19999, 19999, 19999, 19999}))),
            (std::vector<std::size_t>{40000, 40000, 20000}));
  EXPECT_EQ(sizes(pack_transcript_parts(lines({20000, 20000, 20000}))), (std::vector<std::size_t>{20001, 20001, 20001}));
  // A line over the limit is not cut: it forms a part of 50,001 bytes, and the next two share one
  // of 101 + 101 = 202.
  EXPECT_EQ(sizes(pack_transcript_parts(lines({50000, 100, 100}))), (std::vector<std::size_t>{50001, 202}));
  EXPECT_EQ(pack_transcript_parts(lines({3, 2}, "\r\n")), std::vector<std::string>{"aaa\nbb\n"});
  EXPECT_EQ(pack_transcript_parts("no final feed"), std::vector<std::string>{"no final feed\n"});
}

// Requests against the fake provider; the key lives in the private keyring of scripts/test.
class NotesWriting : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!meeting_test::use_fake_provider(fake_, settings_)) GTEST_SKIP() << meeting_test::kNeedsKeyring;
    settings_.smartModel = "smart-1";
  }
  Outcome<std::string> write(std::string transcript) {
    return run_meeting_task(write_meeting_notes(std::move(transcript), "general", settings_, true));
  }
  std::string user_text(std::size_t request) { return fake_.requests()[request].json()["messages"][1]["content"]; }

  testing::FakeOpenAi fake_;
  Settings settings_;
};

TEST_F(NotesWriting, ShortTranscriptGoesWholeAndTheReplyIsTidied) {
  fake_.script("/chat/completions",
               {{200, testing::chat_reply("<think>x</think># Plan\n## Decisions\n- None\n## Key points\n- A\n")}});
  // 59,999 bytes and a feed make 60,000, the longest text that is still sent whole.
  const std::string transcript = std::string(59999, 'x') + "\n";
  auto notes = write(transcript);
  ASSERT_TRUE(notes.ok()) << notes.error();
  EXPECT_EQ(notes.value(), "# Plan\n## Key points\n- A");
  ASSERT_EQ(fake_.requests().size(), 1u);
  const auto body = fake_.requests()[0].json();
  EXPECT_EQ(body["model"], "smart-1");
  EXPECT_EQ(body["temperature"], 0.2);
  EXPECT_EQ(body["messages"][0]["content"], build_notes_prompt(settings_, true, "general"));
  EXPECT_EQ(user_text(0), transcript);
}

TEST_F(NotesWriting, LongTranscriptGoesThroughPartSummaries) {
  fake_.script("/chat/completions", {{200, testing::chat_reply("S1")}, {200, testing::chat_reply("S2")},
                                     {200, testing::chat_reply("# Notes")}});
  // With its feed each line has 30,001 bytes, and two don't fit in 40,000, so there are two
  // summary requests and a last one that turns their results into notes.
  const std::string transcript = std::string(30000, 'a') + "\n" + std::string(30000, 'b');  // 60,001 bytes
  auto notes = write(transcript);
  ASSERT_TRUE(notes.ok()) << notes.error();
  ASSERT_EQ(fake_.requests().size(), 3u);
  EXPECT_EQ(fake_.requests()[0].json()["messages"][0]["content"], std::string(kPartPrompt));
  EXPECT_EQ(user_text(0), std::string(30000, 'a') + "\n");
  EXPECT_EQ(user_text(2), "Part 1:\nS1\n\nPart 2:\nS2");
}

TEST_F(NotesWriting, AFailedRequestStopsTheWork) {
  fake_.script("/chat/completions", {{200, testing::chat_reply("S1")}, {429, "{}"}});
  // Three parts would take four requests. The second fails, so neither the third part nor the
  // final notes are asked for, and the caller gets the error instead of the S1 already received.
  auto notes = write(std::string(30000, 'a') + "\n" + std::string(30000, 'b') + "\n" + std::string(30000, 'c'));
  ASSERT_FALSE(notes.ok());
  EXPECT_EQ(notes.error(), "Rate limit reached. Try again in a moment");
  EXPECT_EQ(fake_.requests().size(), 2u);
}

TEST_F(NotesWriting, WithoutAKeyNothingIsSent) {
  settings_.provider = "provider-without-key";
  auto notes = write("[0:01] You: hello");
  ASSERT_FALSE(notes.ok());
  EXPECT_EQ(notes.error(), "Add an API key in Settings → General to get written notes. The transcript is saved below.");
  EXPECT_TRUE(fake_.requests().empty());
}

}  // namespace
}  // namespace quintava
