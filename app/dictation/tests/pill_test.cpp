// The recording bar: its JSON form, its placement and showing through the window model, messages
// that hide themselves, and delayed hides that give way to newer states.
#include <gtest/gtest.h>

#include "dictation/bar_message.h"
#include "dictation/pill.h"
#include "dictation/tests/dictation_fixture.h"

namespace quintava {
namespace {

using testing::bar_lines;
using Lines = std::vector<std::string>;

TEST(PillState, SerialisesEveryKeyInItsOrder) {
  PillState state;
  state.phase = kPillRecording;
  state.level = 0.1f;
  state.mode = PillMode::command;
  state.locked = true;
  state.theme = "fluid";
  state.accent = "#FF6FB5";
  state.scale = 1.25;
  state.elapsed = 3.5;
  EXPECT_EQ(serialize_pill_state(state),
            R"({"phase":"recording","level":0.1,"mode":"command","locked":true,"message":"",)"
            R"("theme":"fluid","accent":"#FF6FB5","scale":1.25,"elapsed":3.5})");
  EXPECT_EQ(serialize_pill_state(pill_state(kPillHidden)),
            R"({"phase":"hidden","level":0.0,"mode":"","locked":false,"message":"","theme":"","accent":"",)"
            R"("scale":0.0,"elapsed":0.0})");
}

TEST(PillState, PlacedAtTheBottomCentreOfTheMonitor) {
  struct Case {
    platform::Monitor monitor;
    std::pair<std::int32_t, std::int32_t> position;
  } cases[] = {
      {{1920, 1080, 1.5}, {615, 765}},
      {{2560, 1440, 1.0}, {1050, 1230}},
      {{1366, 768, 1.25}, {395, 505}},
      {{400, 100, 1.0}, {-30, -110}},  // smaller than the bar: towards zero, not down
      {{1920, 1080, 1e12}, {-2147483648, -2147483648}},
      {{1920, 1080, std::numeric_limits<double>::quiet_NaN()}, {0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pill_position(c.monitor), c.position) << c.monitor.width << "x" << c.monitor.height;
  }
}

class PillTest : public testing::DictationTest {};

TEST_F(PillTest, ShowPlacesTheWindowLetsClicksThroughAndLeavesTheFocus) {
  auto host = start_host();
  host->show("settings");
  host->set_focus("settings");
  show_pill(host);
  auto pill = host->window("pill");
  ASSERT_TRUE(pill);
  EXPECT_TRUE(pill->visible);
  EXPECT_TRUE(pill->click_through);
  EXPECT_FALSE(pill->focused);
  EXPECT_EQ(std::pair(pill->x, pill->y), pill_position(host->primary_monitor()));
  EXPECT_TRUE(host->window("settings")->focused);

  show_pill(nullptr);  // no host: nothing to do
}

TEST_F(PillTest, MessageIsStyledAndHidesItself) {
  settings_->with([](Settings& s) {
    s.theme = "midnight";
    s.customAccent = "#112233";
    s.indicatorScale = 1.5;
  });
  auto host = start_host();
  show_pill_message(host, *settings_, "Something went wrong", true);
  EXPECT_TRUE(host->window("pill")->visible);
  ASSERT_TRUE(log_->wait_until([](auto& events) { return bar_lines(events).size() == 2; }));
  auto events = log_->events();
  // Each state reaches the page as the record writes it, its keys in their fixed order.
  EXPECT_EQ(events[0].text, R"({"phase":"error","level":0.0,"mode":"","locked":false,)"
                            R"("message":"Something went wrong","theme":"midnight",)"
                            R"("accent":"#112233","scale":1.5,"elapsed":0.0})");
  EXPECT_EQ(events[1].text, serialize_pill_state(pill_state(kPillHidden)));
}

// A message wider than the bar holds shows its short form, at a clause's end or after whole words,
// and only such a message is written whole to standard error.
TEST(BarMessage, ALongMessageShowsAShortFormAndGoesWholeToStandardError) {
  struct Case {
    std::string message, shown;
  } cases[] = {
      {"Didn't catch that", "Didn't catch that"},
      {"Rate limit reached. Try again in a moment", "Rate limit reached. Try again in a moment"},
      // Wider than the bar's 340 px at its font (by a few pixels): the sentence that fits.
      {"Your API key was rejected. Check it in Settings", "Your API key was rejected"},
      {std::string(33, 'W'), std::string(22, 'W') + "\u2026"},
      {"Your microphone is silent. Check it isn't muted, or pick another in Settings", "Your microphone is silent"},
      {"Choose a speech engine in Settings: offline, or a free Groq key", "Choose a speech engine in Settings"},
      {"Pasted. Couldn't save the history: Read-only file system", "Pasted. Couldn't save the history"},
      {"simulating input failed: (the X display's connection was lost)", "simulating input failed"},
      {"The speech service returned an error (503): upstream connect error", "The speech service returned an error (503)"},
      // No clause ends within the bar: the words that fit.
      {"Quintava is off in Microsoft Visual Studio Code", "Quintava is off in Microsoft Visual Studio\u2026"},
      // A head too short to say anything is no short form.
      {"Sorry. " + std::string(60, 'x'), "Sorry. " + std::string(32, 'x') + "\u2026"},
      // A character beyond ASCII counts as wide.
      {std::string(20, 'a') + " \u4e2d\u4e2d\u4e2d\u4e2d\u4e2d\u4e2d\u4e2d\u4e2d\u4e2d\u4e2d\u4e2d\u4e2d",
       std::string(20, 'a') + "\u2026"},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(fit_bar_message(c.message), c.shown) << c.message;
    const std::string written = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(written, c.shown == c.message ? "" : c.message + "\n") << c.message;
    EXPECT_TRUE(fits_bar(c.shown)) << c.shown;
  }
}

TEST_F(PillTest, TheBarIsSentAMessagesShortForm) {
  ::testing::internal::CaptureStderr();
  show_pill_message(nullptr, *settings_, "Your microphone is silent. Check it isn't muted, or pick another in Settings",
                    true);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Your microphone is silent. Check it isn't muted, or pick another in Settings\n");
  // Once its hide has come too: no hide thread outlives the test.
  ASSERT_TRUE(log_->wait_until([](auto& events) { return bar_lines(events).size() == 2; }));
  EXPECT_EQ(bar_lines(log_->events())[0], "error: Your microphone is silent");
}

TEST_F(PillTest, ADelayedHideGivesWayToANewerState) {
  const long idle = clock_.use_count();
  clock_->hold_long_sleeps(true);
  show_pill_message(nullptr, *settings_, "Cancelled", false);
  hide_pill_after_toast(emit_new_pill_state(pill_state(kPillDone)));
  ASSERT_TRUE(clock_->wait_held(2));

  PillState recording = pill_state(kPillRecording);
  emit_new_pill_state(recording);
  clock_->hold_long_sleeps(false);
  // Both hides were scheduled before the recording was shown; neither may blank it.
  ASSERT_TRUE(wait_hide_threads_done(idle));
  EXPECT_EQ(bar_lines(log_->events()), (Lines{"done: Cancelled", "done", "recording"}));

  // Without a newer state the hide goes through.
  show_pill_message(nullptr, *settings_, "Cancelled", false);
  ASSERT_TRUE(log_->wait_until([](auto& events) { return bar_lines(events).back() == "hidden"; }));
}

}  // namespace
}  // namespace quintava
