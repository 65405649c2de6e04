// The meetings when the program ends: the running meeting and a meeting still being finished are
// stored with what was transcribed (status "interrupted"), and at the next start the records a
// program left "recording" or "processing" are marked "interrupted".
#include "meetings/ending.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "meeting_host_fixture.h"
#include "meeting_test_support.h"
#include "testing/gate.h"

namespace quintava {
namespace {

using meeting_test::eventually;
using EndingProgram = meeting_test::MeetingHost;

TEST_F(EndingProgram, TheRunningMeetingIsStoredWithWhatWasTranscribed) {
  meeting_test::CountingEngine engine;
  settings_.provider = "local";
  ASSERT_TRUE(start_meeting_notes(app_, settings_).ok());
  microphone_->feed(std::vector<float>(48000, 0.2f));
  ASSERT_TRUE(microphone_->wait_until_drained(std::chrono::seconds(30)));

  // A generous bound: the transcription of what the capture held ends within it.
  EXPECT_EQ(store_meetings_at_end(settings_, std::chrono::seconds(60)), 1u);
  EXPECT_FALSE(meeting_is_running());
  const Meeting meeting = *stored();
  EXPECT_EQ(meeting.status, "interrupted");
  EXPECT_THAT(meeting.transcript, ::testing::MatchesRegex("\\[0:00\\] You: [0-9]+ samples"));
  EXPECT_GT(meeting.duration, 0.0);
  EXPECT_EQ(meeting.error,
            "Quintava was closed during this meeting. The transcript holds what was transcribed until then; choose a "
            "template to write notes from it.");
  // A later end finds nothing left.
  EXPECT_EQ(store_meetings_at_end(settings_, std::chrono::seconds(0)), 0u);
}

TEST_F(EndingProgram, AMeetingStillBeingFinishedIsStoredAndItsFinishingStoresNothingMore) {
  testing::Gate transcription;
  meeting_test::CountingEngine engine(&transcription);
  settings_.provider = "local";
  ASSERT_TRUE(start_meeting_notes(app_, settings_).ok());
  microphone_->feed(std::vector<float>(48000, 0.2f));
  ASSERT_TRUE(microphone_->wait_until_drained(std::chrono::seconds(30)));
  finish_meeting_notes(app_, settings_);
  transcription.wait_arrived();  // the finishing waits for this chunk

  // No patience: the chunk still being transcribed is missing, and the record says so.
  EXPECT_EQ(store_meetings_at_end(settings_, std::chrono::seconds(0)), 1u);
  const Meeting meeting = *stored();
  EXPECT_EQ(meeting.status, "interrupted");
  EXPECT_EQ(meeting.transcript, "");
  EXPECT_EQ(meeting.error,
            "Quintava was closed while this meeting's notes were being written. Nothing of it was transcribed. The end "
            "of the recording could not be transcribed in time.");
  // The program's end runs again after the Quit or the signal that ended it: it does not wait for
  // the finishing of what the first end stored, which still waits for its transcription.
  EXPECT_EQ(store_meetings_at_end(settings_, std::chrono::hours(1)), 0u);
  EXPECT_EQ(unfinished_meeting_count(), 1u);

  transcription.open();
  ASSERT_TRUE(eventually([] { return unfinished_meeting_count() == 0; }));
  EXPECT_EQ(*stored(), meeting);
  EXPECT_TRUE(app_->notifications().empty());
}

}  // namespace
}  // namespace quintava
