// The setup hook: the order of its steps as recorded calls, the tray it builds, the settings
// window's first-start display and close-to-hide, and its failures.
#include <gtest/gtest.h>

#include "shell/setup.h"
#include "shell/tests/shell_test_support.h"
#include "shell/tray.h"

namespace quintava {
namespace {

using SetupHook = shell_testing::ShellTest;

// Services that record their start, with what the hook had built by then.
struct Recorder {
  // Each entry is a step's name plus what existed when it ran: "milestones +tray +window" means
  // that the tray was built and the settings window visible by then. Comparing this one list
  // checks both the order of the steps and the state they ran in.
  std::vector<std::string> calls;
  SetupServices services(const AppHandle& app) {
    // The lambda holds a pointer to this recorder, so the recorder has to outlive the services
    // made from it. It also dereferences the settings window, which therefore must exist before
    // the first service starts.
    auto note = [this, app](std::string what) {
      const bool tray = app->tray().has_value();
      const bool shown = app->window("settings")->visible;
      calls.push_back(what + (tray ? " +tray" : "") + (shown ? " +window" : ""));
    };
    SetupServices s;
    s.start_periodic_sync = [note](const AppHandle&, const SharedSettings&) { note("sync"); };
    s.start_call_detection = [note](const AppHandle&, const SharedSettings&) { note("calls"); };
    s.start_tray_refresh = [note](const AppHandle&) { note("tray refresh"); };
    s.record_start_milestones = [note](const Settings&) { note("milestones"); };
    s.start_talk_keys = [note](const AppHandle&, const AppState&) { note("talk keys"); };
    s.spawn_update_task = [note](const AppHandle&) { note("updates"); };
    return s;
  }
};

TEST_F(SetupHook, FirstStartRunsEveryStepInOrderAndShowsTheSettingsWindow) {
  Settings first = default_settings();
  // Keys chosen to make the tray's first item traceable to the settings: AltGr reads as "Right
  // Alt" and KeyD as "D" in the text expected below.
  first.talkKeys = {"AltGr", "KeyD"};
  const AppState state = make_app_state(first);
  Recorder recorder;
  EXPECT_EQ(setup(app_, context_, state, recorder.services(app_)), std::nullopt);

  // Building the tray and showing the window are not services and leave no entry. The suffixes
  // place them: both are missing at "tray refresh" and present at "milestones", so they happen
  // between these two.
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"sync", "calls", "tray refresh", "milestones +tray +window",
                                                      "talk keys +tray +window", "updates +tray +window"}));
  auto tray = app_->tray();
  ASSERT_TRUE(tray);
  EXPECT_EQ(tray->items[0].text, "Hold Right Alt + D to dictate \u00B7 tap for hands-free");
  auto window = app_->window("settings");
  EXPECT_TRUE(window->visible);
  EXPECT_FALSE(app_->window("pill")->visible);
  EXPECT_FALSE(app_->window("offer")->visible);
}

TEST_F(SetupHook, ALaterStartShowsNothingAndClosingTheWindowOnlyHidesIt) {
  Settings onboarded = default_settings();
  // This flag is the only difference from the default settings, with which the window would be
  // shown at the start.
  onboarded.onboarded = true;
  Recorder recorder;
  ASSERT_EQ(setup(app_, context_, make_app_state(onboarded), recorder.services(app_)), std::nullopt);
  // The last entry is enough here: without " +window", the window was still hidden when the final
  // step ran.
  EXPECT_EQ(recorder.calls.back(), "updates +tray");
  EXPECT_FALSE(app_->window("settings")->visible);

  // The user closes the shown window: it is hidden, not destroyed, and the tray brings it back.
  app_->show("settings");
  EXPECT_EQ(control_post("/__control/windows/settings/close"), 200);
  auto closed = app_->window("settings");
  ASSERT_TRUE(closed) << "the window still exists";
  EXPECT_FALSE(closed->visible);
  EXPECT_EQ(control_post("/__control/tray/settings/click"), 200);
  EXPECT_TRUE(app_->window("settings")->visible);
}

TEST_F(SetupHook, ATrayThatCannotBeBuiltEndsTheHookBeforeTheTalkKeys) {
  // Taking the tray's name beforehand makes the hook's own creation fail. This tray is also why
  // the first three entries below already carry " +tray", although the hook has built nothing yet.
  ASSERT_TRUE(app_->create_tray(tray_icon("someone else's")));
  Recorder recorder;
  auto error = setup(app_, context_, make_app_state(default_settings()), recorder.services(app_));
  EXPECT_EQ(error, "the tray icon \"main\" exists already");
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"sync +tray", "calls +tray", "tray refresh +tray"}));

  // A copy, so that the fixture's context keeps its icon. The earlier tray still occupies the
  // name, yet the error is about the icon, so the missing icon is noticed before the name conflict
  // can be.
  AppContext no_icon = context_;
  no_icon.default_icon.reset();
  Recorder second;
  EXPECT_EQ(setup(app_, no_icon, make_app_state(default_settings()), second.services(app_)),
            "the application has no default window icon for the tray");
  EXPECT_EQ(second.calls.size(), 3u);
}

}  // namespace
}  // namespace quintava
