#include "meetings/finish.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "meeting_host_fixture.h"
#include "meeting_test_support.h"
#include "meetings/templates.h"
#include "testing/full_disk.h"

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
  EXPECT_EQ(std::pair(ready.phase, ready.message), std::pair(platform::PillPhase::done, std::string("Meeting notes ready")));
  m.notes = "- [ ] a\n- [ ] b";
  EXPECT_EQ(finish_report(m, std::nullopt).body, "2 action items. Open Quintava to read them.");
  m.notes = "# Notes";
  EXPECT_EQ(finish_report(m, std::nullopt).body, "Summary, decisions and who said what.");

  auto failed_notes = finish_report(m, std::string(kNoKeyText));
  EXPECT_EQ(failed_notes.title, "Couldn't write notes for Weekly");
  EXPECT_EQ(failed_notes.body, kNoKeyText);
  EXPECT_EQ(failed_notes.phase, platform::PillPhase::error);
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
  EXPECT_EQ(std::pair(silent.phase, silent.message), std::pair(platform::PillPhase::error, std::string("No speech was recorded")));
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

// A full data folder (a small tmpfs that the test fills, or an injected write failure where this
// process may not mount): the finished meeting is not announced as ready but as not saved, with the
// reason, on the bar, in the notification and in the Meetings tab; it stays in memory and is written
// once space returns.
TEST_F(FinishingMeeting, AMeetingThatCannotBeStoredIsReportedAndKeptUntilASaveSucceeds) {
  testing::FullDisk disk(root_.path() / "config/Quintava/Quintava/config");
  meeting_test::CountingEngine engine;
  settings_.provider = "local";
  ASSERT_TRUE(start_meeting_notes(app_, settings_).ok());
  const Meeting started = *stored();
  microphone_->feed(std::vector<float>(48000, 0.2f));
  ASSERT_TRUE(microphone_->wait_until_drained(std::chrono::seconds(30)));
  disk.fill();
  finish_meeting_notes(app_, settings_);
  ASSERT_TRUE(eventually([this] { return finished() && !app_->notifications().empty(); }));

  const std::string reason = "Couldn't save the meetings: No space left on device";
  ASSERT_EQ(app_->notifications().size(), 1u);
  EXPECT_EQ(app_->notifications()[0].title, "Couldn't save " + started.title) << disk.mounted();
  EXPECT_EQ(app_->notifications()[0].body,
            reason + ". Quintava keeps the meeting while it runs and saves it as soon as it can.");
  EXPECT_EQ(pills().back()["phase"], "error");
  EXPECT_EQ(pills().back()["message"], "Couldn't save the meetings");  // the notification says why
  // The file still holds the record of the start; the tab shows the finished one, saying why it is
  // not saved yet.
  auto on_disk = read_meetings_json(testing_support::read_file(meetings_path()));
  ASSERT_TRUE(on_disk);
  ASSERT_EQ(on_disk.value->size(), 1u);
  EXPECT_EQ((*on_disk.value)[0].status, "recording");
  EXPECT_TRUE(has_unsaved_meetings());
  const auto shown = nlohmann::json::parse(get_meetings_reply());
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0]["status"], "ready");
  EXPECT_THAT(shown[0]["transcript"].get<std::string>(), ::testing::HasSubstr("You: "));
  EXPECT_EQ(shown[0]["error"], reason + ". Quintava keeps this meeting while it runs and saves it as soon as it can. " +
                                   std::string(kNoKeyText));

  // Space returns: the next save writes it, and the settings window hears of it.
  disk.free();
  auto told = std::make_shared<testing::EventRecorder>();
  set_event_sink(told);
  EXPECT_EQ(flush_unsaved_meetings(), std::nullopt);
  set_event_sink(events_);
  EXPECT_FALSE(has_unsaved_meetings());
  EXPECT_EQ(told->named("meetings-changed").size(), 1u);
  on_disk = read_meetings_json(testing_support::read_file(meetings_path()));
  ASSERT_TRUE(on_disk);
  ASSERT_EQ(on_disk.value->size(), 1u);
  EXPECT_EQ((*on_disk.value)[0].status, "ready");
  EXPECT_EQ((*on_disk.value)[0].error, std::string(kNoKeyText));
  EXPECT_EQ(nlohmann::json::parse(get_meetings_reply())[0]["error"], kNoKeyText);
}

}  // namespace
}  // namespace quintava
