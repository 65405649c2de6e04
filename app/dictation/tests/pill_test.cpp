// The recording bar: its JSON form, its placement and showing through the window model, messages
// that hide themselves, and delayed hides that give way to newer states.
#include <gtest/gtest.h>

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
