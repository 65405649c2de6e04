#include "meetings/finish.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "meeting_host_fixture.h"
#include "meeting_test_support.h"
#include "meetings/templates.h"

namespace quintava {
namespace {

using meeting_test::eventually;

TEST(FinishReport, ActionItemsAndOutcomes) {
  const std::vector<std::pair<std::string, std::size_t>> notes{
      {"- [ ] a\n- [ ] b\r\n- [ ] c", 3},
      {"## Action items\n- [ ] one", 1},
      {"  \t- [ ] indented\n\u00a0- [ ] after a no-break space", 2},
      {"- [x] done\n-[ ] tight\n* [ ] star\ntext - [ ] inside", 0},
      {"", 0},
  };
  for (const auto& [text, count] : notes) EXPECT_EQ(count_action_items(text), count) << text;

  Meeting m;
  m.title = "Weekly";
  m.status = "ready";
  m.notes = "- [ ] a";
  auto ready = finish_report(m, std::nullopt);
  EXPECT_EQ(ready.title, "Notes ready: Weekly");
  EXPECT_EQ(ready.body, "1 action item. Open Quintava to read them.");
  EXPECT_EQ(std::pair(ready.phase, ready.message), std::pair(std::string("done"), std::string("Meeting notes ready")));
  m.notes = "- [ ] a\n- [ ] b";
  EXPECT_EQ(finish_report(m, std::nullopt).body, "2 action items. Open Quintava to read them.");
  m.notes = "# Notes";
  EXPECT_EQ(finish_report(m, std::nullopt).body, "Summary, decisions and who said what.");

  auto failed_notes = finish_report(m, std::string(kNoKeyText));
  EXPECT_EQ(failed_notes.title, "Couldn't write notes for Weekly");
  EXPECT_EQ(failed_notes.body, kNoKeyText);
  EXPECT_EQ(failed_notes.phase, "error");
  EXPECT_EQ(failed_notes.message, "Couldn't write meeting notes");

  // A title of thousands of characters is cut for the notification, at a character.
  m.title = std::string(3000, 'a') + "é";
  EXPECT_EQ(finish_report(m, std::string(kNoKeyText)).title, "Couldn't write notes for " + std::string(99, 'a') + "…");
  m.title = std::string(99, 'a') + "é";
  EXPECT_EQ(finish_report(m, std::nullopt).title, "Notes ready: " + m.title);
  m.title = std::string(99, ' ') + "éé";
  EXPECT_EQ(finish_report(m, std::nullopt).title, "Notes ready: …");
  m.title = "Weekly";

  m.status = "failed";
  auto silent = finish_report(m, std::nullopt);
  EXPECT_EQ(silent.title, "Couldn't write notes for Weekly");
  EXPECT_EQ(silent.body, "No speech was recorded.");
  EXPECT_EQ(std::pair(silent.phase, silent.message), std::pair(std::string("error"), std::string("No speech was recorded")));
}

using FinishingMeeting = meeting_test::MeetingHost;

TEST_F(FinishingMeeting, NotesThatCouldNotBeWrittenAreNotAnnouncedAsReady) {
  meeting_test::CountingEngine engine;  // offline transcription without a model
  settings_.provider = "local";         // and no key for notes
  ASSERT_TRUE(start_meeting_notes(app_, settings_).ok());
  const std::string title = stored()->title;
  microphone_->feed(std::vector<float>(48000, 0.2f));
  ASSERT_TRUE(microphone_->wait_until_drained(std::chrono::seconds(30)));
  finish_meeting_notes(app_, settings_);
  ASSERT_TRUE(eventually([this] { return finished() && !events_->named("open-tab").empty(); }));

  const Meeting meeting = *stored();
  EXPECT_EQ(meeting.status, "ready");
  EXPECT_THAT(meeting.transcript, ::testing::MatchesRegex("\\[0:00\\] You: [0-9]+ samples"));
  EXPECT_EQ(meeting.error, std::string(kNoKeyText));
  EXPECT_EQ(meeting.notes, "");
  EXPECT_EQ(meeting.title, title);
  EXPECT_EQ(meeting.templateId, "general");
  ASSERT_EQ(app_->notifications().size(), 1u);
  EXPECT_EQ(app_->notifications()[0].title, "Couldn't write notes for " + title);
  EXPECT_EQ(app_->notifications()[0].body, kNoKeyText);
  EXPECT_EQ(pills().back()["message"], "Couldn't write meeting notes");
  EXPECT_TRUE(app_->window("settings")->visible);
}

}  // namespace
}  // namespace quintava
