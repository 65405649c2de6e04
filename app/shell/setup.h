#pragma once
// The setup hook: runs once on the event loop, after the windows exist (hidden) and before any is
// shown, and starts every long-lived activity of the program in a fixed order.
#include <functional>
#include <optional>
#include <string>

#include "pages/config.h"
#include "shell/app_state.h"

namespace quintava {

// The long-lived activities that other parts of the program provide, each started by one member.
// An empty member is an activity this build does not have.
struct SetupServices {
  std::function<void(const AppHandle&, const SharedSettings&)> start_periodic_sync;
  std::function<void(const AppHandle&, const SharedSettings&)> start_call_detection;
  std::function<void(const AppHandle&)> start_tray_refresh;
  // The start-up usage milestones, with a copy of the settings.
  std::function<void(const Settings&)> record_start_milestones;
  // The keyboard-hook thread and the dictation controller over one new hotkey channel.
  std::function<void(const AppHandle&, const AppState&)> start_talk_keys;
  // The periodic update check, which renames the tray's update item when it finds a newer version.
  std::function<void(const AppHandle&)> spawn_update_task;
};

// In this order: the sync, call-detection and tray-refresh threads; the tray icon and menu; the
// settings window's close-to-hide handler, and the window shown when `onboarded` is false; the
// start-up milestones; the talk keys and the dictation; the update check. Answers the error of the
// tray's construction (the later steps then do not run), or nothing.
std::optional<std::string> setup(const AppHandle& app, const AppContext& context, const AppState& state,
                                 const SetupServices& services);

}  // namespace quintava
