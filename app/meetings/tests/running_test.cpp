/*
 * Checks a meeting from its start to the stored record. Pure parts come first: the limits for
 * stopping a quiet meeting, the placing of leftover audio, and the title and date. The rest runs
 * on a fixture with virtual audio devices and a page host that records notifications. A stop can
 * return before the record is finished in the background, so tests wait with eventually before
 * they read the result. The running meeting and platform::current() are shared by the whole
 * process, so tests that swap the clock put the old one back.
 */
#include "meetings/running.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <thread>

#include "meeting_host_fixture.h"
#include "meetings/start_time.h"
#include "platform/virtual/manual_clock.h"
#include "speech/local.h"

namespace quintava {
namespace {

using meeting_test::eventually;
using namespace std::chrono_literals;

TEST(AutoStop, QuietLimits) {
  const TimePoint t0{};
  struct Case {
    const char* name;
    std::vector<std::tuple<std::string, float, Duration>> heard;  // speaker, level, at
    Duration now;
    bool due;
  };
  // Until the other side is heard, 600 s may pass after the start or the microphone's last sound.
  // After that, 240 s count from the other side's last sound and the microphone no longer extends
  // them: sound from Them at 100 s makes 340 s the last moment that isn't due, even with You at
  // 340 s.
  const std::vector<Case> cases{
      {"silent: exactly 600 s", {}, 600s, false},
      {"silent: just over 600 s", {}, 600s + 1ns, true},
      {"the microphone keeps it going", {{"You", 0.5f, 100s}}, 700s, false},
      {"a level of exactly 0.004 is not heard", {{"You", 0.004f, 100s}}, 601s, true},
      {"the other side heard: 240 s", {{"Them", 0.01f, 100s}}, 340s, false},
      {"the other side heard: over 240 s", {{"Them", 0.01f, 100s}}, 341s, true},
      {"then the microphone no longer counts", {{"Them", 0.01f, 100s}, {"You", 0.9f, 340s}}, 341s, true},
      {"any label but Them is the microphone", {{"Speaker", 0.9f, 500s}}, 1000s, false},
  };
  for (const auto& c : cases) {
    MeetingAutoStop quiet(t0);
    for (const auto& [speaker, level, at] : c.heard) quiet.observe(speaker, level, t0 + at);
    EXPECT_EQ(quiet.due(t0 + c.now), c.due) << c.name;
  }
}

TEST(MeetingStop, LeftoverPieces) {
  // At 16,000 samples a second, 736,000 samples last 46 s, so audio that ends at 100 s began at
  // 54. The first piece takes 720,000 samples, or 45 s, and the remaining second starts at 99.
  EXPECT_EQ(leftover_pieces(736000, 100), (std::vector<LeftoverPiece>{{0, 720000, 54}, {720000, 16000, 99}}));
  // 30 s of audio that end at 10 s would begin at -20, so the start is held at 0.
  EXPECT_EQ(leftover_pieces(480000, 10), (std::vector<LeftoverPiece>{{0, 480000, 0}}));
  EXPECT_TRUE(leftover_pieces(0, 10).empty());
}

TEST(MeetingStart, TitleAndDateInTheLocalZone) {
  const char* old = std::getenv("TZ");
  // A copy is needed because setenv may invalidate the pointer that getenv returned.
  const std::string saved = old ? old : "";
  auto at = [](std::string tz, long long seconds, long long nanos) {
    setenv("TZ", tz.c_str(), 1);
    tzset();
    return meeting_start_time(std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(seconds) +
                                                                        std::chrono::nanoseconds(nanos))));
  };
  struct Case {
    std::string tz;
    long long seconds, nanos;
    std::string title, date;
  };
  // A POSIX zone gives the hours to add to reach UTC, so IST-5:30 lies east of it and is written
  // +05:30. The fraction has 0, 3, 6 or 9 digits, the fewest that lose nothing. In the last case
  // UTC is already at 04:59 on 1 January, while title and date keep the local 31 December.
  const std::vector<Case> cases{
      {"UTC0", 1741165620, 0, "Meeting 5 Mar, 09:07", "2025-03-05T09:07:00+00:00"},
      {"UTC0", 1741165620, 250000000, "Meeting 5 Mar, 09:07", "2025-03-05T09:07:00.250+00:00"},
      {"UTC0", 1741165620, 1000, "Meeting 5 Mar, 09:07", "2025-03-05T09:07:00.000001+00:00"},
      {"UTC0", 1741165620, 123456789, "Meeting 5 Mar, 09:07", "2025-03-05T09:07:00.123456789+00:00"},
      {"IST-5:30", 1741165620, 0, "Meeting 5 Mar, 14:37", "2025-03-05T14:37:00+05:30"},
      {"EST5", 1735707540, 0, "Meeting 31 Dec, 23:59", "2024-12-31T23:59:00-05:00"},
  };
  for (const auto& c : cases) {
    auto stamp = at(c.tz, c.seconds, c.nanos);
    EXPECT_EQ(stamp.title, c.title) << c.tz;
    EXPECT_EQ(stamp.date, c.date) << c.tz;
  }
  // A TZ that was not set is removed again, so later tests get the system's default zone instead
  // of the last case's.
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

using RunningMeeting = meeting_test::MeetingHost;

TEST_F(RunningMeeting, StartStopAndFinishWithoutSpeech) {
  auto started = start_meeting_notes(app_, settings_);
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_EQ(started.value(), std::nullopt);
  auto record = stored();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->status, "recording");
  EXPECT_TRUE(record->heardCall);
  EXPECT_EQ(record->id.size(), 36u);
  EXPECT_THAT(record->title, ::testing::StartsWith("Meeting "));
  EXPECT_EQ(tray_text(), "\u25A0 Stop Meeting Notes (0:00)");
  EXPECT_TRUE(running_meeting_status().first);
  EXPECT_EQ(running_meeting_id(), record->id);
  ASSERT_EQ(pills().size(), 1u);
  // The text can be compared whole because this JSON type keeps its keys in sorted order.
  EXPECT_EQ(pills()[0].dump(),
            R"({"accent":"#FF6FB5","elapsed":0.0,"level":0.0,"locked":false,"message":"Meeting notes started","mode":"","phase":"done","scale":1.0,"theme":"fluid"})");

  // A second start changes nothing: no second capture, no message.
  EXPECT_TRUE(start_meeting_notes(app_, settings_).ok());
  EXPECT_EQ(microphone_->built_streams(), 1u);
  EXPECT_EQ(load_meetings().size(), 1u);
  EXPECT_EQ(pills().size(), 1u);

  finish_meeting_notes(app_, settings_);
  // The meeting counts as over as soon as the stop returns, even if its record is still being
  // finished.
  EXPECT_EQ(running_meeting_status(), std::pair(false, 0.0));
  EXPECT_TRUE(live_transcript_lines().empty());
  EXPECT_EQ(tray_text(), "\u25CF Start Meeting Notes");
  EXPECT_EQ(pills()[1]["message"], "Writing meeting notes\u2026");
  EXPECT_EQ(pills()[1]["phase"], "processing");
  finish_meeting_notes(app_, settings_);  // a second stop does nothing

  ASSERT_TRUE(eventually([this] { return finished(); }));
  record = stored();
  EXPECT_EQ(record->status, "failed");
  EXPECT_EQ(record->error, "No speech was recorded.");
  EXPECT_EQ(record->transcript, "");
  EXPECT_GE(record->duration, 0.0);
  ASSERT_EQ(app_->notifications().size(), 1u);
  EXPECT_EQ(app_->notifications()[0].title, "Couldn't write notes for " + record->title);
  EXPECT_EQ(app_->notifications()[0].body, "No speech was recorded.");
  ASSERT_TRUE(eventually([this] { return pills().size() >= 3; }));
  EXPECT_EQ(pills()[2]["phase"], "error");
  EXPECT_EQ(pills()[2]["message"], "No speech was recorded");
  // A failed meeting neither asks for a tab to be opened nor shows the settings window.
  EXPECT_TRUE(events_->named("open-tab").empty());
  EXPECT_FALSE(app_->window("settings")->visible);
}

TEST_F(RunningMeeting, AFailingMicrophoneStartsNothing) {
  // A machine whose only device is the speakers.
  auto speakers_only = std::make_shared<platform::virt::VirtualAudioSystem>();
  speakers_only->set_default_output(speakers_);
  // The start looks up the audio system here, so swapping it takes the microphone away after the
  // fixture has been set up.
  platform::current().audio = speakers_only;
  auto started = start_meeting_notes(app_, settings_);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), "No microphone found");
  EXPECT_FALSE(meeting_is_running());
  EXPECT_TRUE(load_meetings().empty());
  EXPECT_TRUE(events_->events().empty());
  EXPECT_EQ(speakers_->built_streams(), 0u);  // the system audio is not tried
}

// With no engine to transcribe it, a meeting would record and then end "failed" for no reason
// the user is told: it is refused before anything records, with the text a dictation gives.
TEST_F(RunningMeeting, WithoutASpeechEngineNothingRecords) {
  // Without the model file the local provider has no engine either, so both cases below reach a
  // refusal, each with its own text.
  std::filesystem::remove(local_model_path(settings_.localModel));
  struct Case {
    std::string provider;
    std::string refusal;
  };
  const Case cases[] = {
      {"local", "Download the offline model in Settings first (one time)"},
      {"provider-without-key", "Choose a speech engine in Settings: offline, or a free Groq key"},
  };
  for (const auto& c : cases) {
    settings_.provider = c.provider;
    Guarded<Settings> shared(settings_);
    EXPECT_EQ(toggle_meeting_notes(app_, shared), c.refusal);
    EXPECT_FALSE(meeting_is_running());
  }
  EXPECT_EQ(microphone_->built_streams(), 0u);
  EXPECT_TRUE(load_meetings().empty());
  EXPECT_TRUE(events_->events().empty());
}

TEST_F(RunningMeeting, WithoutSpeakersTheMicrophoneRecordsAlone) {
  // With no default output the call's sound can't be captured. The meeting still starts, but its
  // record says heardCall is false and the pill tells the user.
  audio_->set_default_output(nullptr);
  Guarded<Settings> shared(settings_);
  EXPECT_EQ(toggle_meeting_notes(app_, shared), std::nullopt);  // the warning is not a failure
  ASSERT_TRUE(meeting_is_running());
  EXPECT_FALSE(stored()->heardCall);
  ASSERT_EQ(pills().size(), 1u);
  EXPECT_EQ(pills()[0]["message"], "Recording your mic only");
  EXPECT_EQ(toggle_meeting_notes(app_, shared), std::nullopt);
  EXPECT_FALSE(meeting_is_running());
}

TEST_F(RunningMeeting, TheTemplateChoiceBelongsToItsMeeting) {
  set_meeting_template_impl("sales");  // no meeting: ignored
  EXPECT_EQ(current_meeting_template(), "general");
  ASSERT_TRUE(start_meeting_notes(app_, settings_).ok());
  EXPECT_EQ(current_meeting_template(), "general");
  // A choice must match a known id exactly, with no change of case and no trimming, or the present
  // one stays.
  for (const char* ignored : {"Sales", "oneonone", " interview", "interview "}) set_meeting_template_impl(ignored);
  EXPECT_EQ(current_meeting_template(), "general");
  set_meeting_template_impl("standup");
  set_meeting_template_impl("lecture");
  EXPECT_EQ(current_meeting_template(), "lecture");
  const std::string first = *running_meeting_id();
  finish_meeting_notes(app_, settings_);
  EXPECT_EQ(current_meeting_template(), "general");
  ASSERT_TRUE(eventually([this] { return finished(); }));
  EXPECT_EQ(take_template_override(first), std::nullopt);  // the stop took it

  // A choice goes only to the meeting it was made for: one stored by a choice that raced the
  // stop of its meeting never reaches the next meeting.
  ASSERT_TRUE(start_meeting_notes(app_, settings_).ok());
  set_meeting_template_impl("sales");
  EXPECT_EQ(take_template_override(first), std::nullopt);
  // Chosen again so that the next check holds whether or not the take with the wrong id cleared
  // the stored choice.
  set_meeting_template_impl("sales");
  EXPECT_EQ(take_template_override(*running_meeting_id()), "sales");
}

TEST_F(RunningMeeting, AnAutoStopStopsOnlyItsOwnMeeting) {
  // The auto-stop of a meeting that the user stopped meanwhile must not stop the next one.
  ASSERT_TRUE(start_meeting_notes(app_, settings_).ok());
  const std::string id = *running_meeting_id();
  // An id that isn't the running meeting's makes the stop do nothing; without an id it stops
  // whatever runs.
  finish_meeting_notes(app_, settings_, std::string("the id of an earlier meeting"));
  EXPECT_EQ(running_meeting_id(), id);
  EXPECT_EQ(pills().size(), 1u);  // no stop message
  finish_meeting_notes(app_, settings_, id);
  EXPECT_FALSE(meeting_is_running());
}

TEST_F(RunningMeeting, TogglesFromManyThreadsStartAndFinishWholeMeetings) {
  Guarded<Settings> shared(settings_);
  // Forty toggles from four threads. If a toggle's check and its start or stop could be
  // interleaved with another's, a meeting could be started or finished twice, and the counts below
  // would differ.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i) EXPECT_EQ(toggle_meeting_notes(app_, shared), std::nullopt);
    });
  for (auto& t : threads) t.join();
  // Ends a meeting left running, since its record would still say recording and the counts below
  // would not come out.
  if (meeting_is_running()) finish_meeting_notes(app_, settings_);
  // One microphone capture per meeting, and each meeting is finished once.
  const std::size_t meetings = microphone_->built_streams();
  ASSERT_TRUE(eventually([&] { return events_->named("meetings-changed").size() == 3 * meetings; }));
  const auto stored = load_meetings();
  ASSERT_EQ(stored.size(), meetings);
  for (const Meeting& m : stored) EXPECT_EQ(m.status, "failed") << m.id;
  EXPECT_EQ(app_->notifications().size(), meetings);
}

TEST_F(RunningMeeting, ADeletedMeetingIsNotStoredAgain) {
  ASSERT_TRUE(start_meeting_notes(app_, settings_).ok());
  // The record goes while the meeting still runs, so the stop and the finishing work must both
  // leave it out instead of adding it back.
  delete_meeting_record(*running_meeting_id());
  finish_meeting_notes(app_, settings_);
  // There is no record to wait for, so the third event marks the end of the finishing work.
  ASSERT_TRUE(eventually([this] { return events_->named("meetings-changed").size() >= 3; }));
  EXPECT_TRUE(load_meetings().empty());
}

// The meeting's loop sleeps 2 s at a time on its own thread; the program's last hold on the page
// host ends it there and then, not when the loop next wakes (perhaps while the process exits).
TEST_F(RunningMeeting, ARunningMeetingDoesNotKeepThePageHostAlive) {
  ASSERT_TRUE(start_meeting_notes(app_, settings_).ok());
  std::weak_ptr<platform::PageHost> host = app_;
  app_->exit(0);
  loop_.join();
  app_.reset();
  EXPECT_TRUE(host.expired());
}

TEST_F(RunningMeeting, BarMessagesHideAfterTheirSeconds) {
  // Sleeps on this clock return at once and move it on, so 3 s pass without a real wait.
  auto clock = std::make_shared<platform::ManualClock>();
  auto saved = platform::current().clock;
  platform::current().clock = clock;
  settings_.theme = "midnight";
  settings_.customAccent = "#123456";
  settings_.indicatorScale = 1.25;
  const TimePoint before = clock->now();
  show_meeting_pill(app_, settings_, platform::PillPhase::done, "Meeting notes ready", 3);
  ASSERT_TRUE(eventually([this] { return pills().size() == 2; }));
  platform::current().clock = saved;
  EXPECT_EQ(clock->now() - before, std::chrono::seconds(3));  // the hide waited 3 s of the clock
  EXPECT_EQ(pills()[0]["theme"], "midnight");
  EXPECT_EQ(pills()[0]["accent"], "#123456");
  EXPECT_EQ(pills()[0]["scale"], 1.25);
  // Hiding is a message with the phase hidden and blank style values; the window itself stays
  // visible.
  EXPECT_TRUE(app_->window("pill")->visible);
  EXPECT_EQ(pills()[1], nlohmann::json::parse(R"({"phase":"hidden","level":0.0,"mode":"","locked":false,"message":"",)"
                                              R"("theme":"","accent":"","scale":0.0,"elapsed":0.0})"));
}

// The tray's refresh sleeps only while a meeting records. With a clock whose sleeps return at once,
// a refresh that slept without a meeting would move the clock on over and over.
TEST_F(RunningMeeting, TheTrayRefreshWakesOnlyWhileAMeetingRecords) {
  auto clock = std::make_shared<platform::ManualClock>();
  auto saved = platform::current().clock;
  platform::current().clock = clock;
  // The clock races ahead here, and a quiet meeting would soon stop itself.
  settings_.autoStopMeetings = false;
  const TimePoint before = clock->now();
  std::thread([app = std::weak_ptr(app_)] { tray_refresh_thread(app); }).detach();
  // A real sleep, apart from the manual clock: it gives the refresh time to go wrong before the
  // clock is compared.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(clock->now(), before);

  ASSERT_TRUE(start_meeting_notes(app_, settings_).ok());
  // Its sleeps move the running time on, and the item shows it.
  EXPECT_TRUE(eventually([this] { return tray_text() != "\u25A0 Stop Meeting Notes (0:00)"; })) << tray_text();
  EXPECT_THAT(tray_text(), ::testing::StartsWith("\u25A0 Stop Meeting Notes ("));
  finish_meeting_notes(app_, settings_);
  platform::current().clock = saved;
}

TEST_F(RunningMeeting, AQuietMeetingStopsItselfAfter600Seconds) {
  auto clock = std::make_shared<platform::ManualClock>();
  auto saved = platform::current().clock;
  platform::current().clock = clock;
  ASSERT_TRUE(start_meeting_notes(app_, settings_).ok());
  // Nothing here stops the meeting; its own loop does, at the first pass after more than 600 s of
  // silence. With passes 2 s apart that is about 602 s.
  ASSERT_TRUE(eventually([] { return !meeting_is_running(); }));
  ASSERT_TRUE(eventually([this] { return finished(); }));
  platform::current().clock = saved;
  // The loop's passes are 2 s apart; the pill's hide waits also move this clock on.
  EXPECT_GT(stored()->duration, 600.0);
  EXPECT_LT(stored()->duration, 620.0);
}

TEST_F(RunningMeeting, WithAutoStopOffTheMeetingGoesOn) {
  auto clock = std::make_shared<platform::ManualClock>();
  auto saved = platform::current().clock;
  platform::current().clock = clock;
  settings_.autoStopMeetings = false;
  ASSERT_TRUE(start_meeting_notes(app_, settings_).ok());
  // The clock's reading is compared with 3,600 + 1,000 = 4,600 s counted from TimePoint's zero,
  // not from the start of the meeting.
  ASSERT_TRUE(eventually([&clock] { return clock->now() > TimePoint{} + std::chrono::hours(1) + 1000s; }));
  EXPECT_TRUE(meeting_is_running());
  finish_meeting_notes(app_, settings_);
  platform::current().clock = saved;
}

}  // namespace
}  // namespace quintava
