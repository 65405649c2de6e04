/*
 * Checks how transcript lines are cut and framed for a question, and that catching up or asking
 * ends with the same error when no meeting runs.
 */
#include "meetings/live.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "meetings/running.h"
#include "testing/meeting_tasks.h"

namespace quintava {
namespace {

// Counts from 1, so the text of a line tells its position and shows which lines a cut dropped.
std::vector<std::string> numbered(std::size_t count) {
  std::vector<std::string> lines;
  for (std::size_t i = 1; i <= count; ++i) lines.push_back("line " + std::to_string(i));
  return lines;
}

TEST(LiveCommands, RecentLinesAndTheQuestionFrame) {
  EXPECT_EQ(recent_lines(numbered(1), 80), "line 1");
  const std::string tail = recent_lines(numbered(81), 80);
  EXPECT_THAT(tail, ::testing::StartsWith("line 2\nline 3\n"));
  EXPECT_THAT(tail, ::testing::EndsWith("\nline 81"));
  EXPECT_EQ(recent_lines(numbered(80), 80).substr(0, 7), "line 1\n");
  EXPECT_EQ(ask_message("a\nb", " \n Who owns the deck?\t\n"), "Transcript so far:\na\nb\n\nQuestion: Who owns the deck?");
  EXPECT_EQ(ask_message("a", "   "), "Transcript so far:\na\n\nQuestion: ");
}

TEST(LiveCommands, WithoutAMeetingNothingHasBeenSaid) {
  const Settings settings;  // no key either: the lines are checked first
  auto catch_up = testing::run_meeting_task(meeting_catch_up(settings));
  ASSERT_FALSE(catch_up.ok());
  EXPECT_EQ(catch_up.error(), "Nothing's been said yet.");
  auto ask = testing::run_meeting_task(meeting_ask(settings, "What now?"));
  ASSERT_FALSE(ask.ok());
  EXPECT_EQ(ask.error(), "Nothing's been said yet.");
  EXPECT_TRUE(live_transcript_lines().empty());
}

}  // namespace
}  // namespace quintava
