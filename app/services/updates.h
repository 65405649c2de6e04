#pragma once
// Updates in the running program: a background task that checks the feed 20 s after start and then
// 21,600 s after the end of each check, and names a newer version in the text of the tray's
// "update" item; and that item's action, which checks at once and then says on the recording bar
// that the program is up to date, or installs the newer version (not while a meeting records) and
// ends the program. The update code keeps no state: what a background check found lives on only
// in the item's text.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/any_io_executor.hpp>

#include "common/runtime.h"
#include "dictation/pill.h"
#include "services/updater.h"

namespace quintava {

inline constexpr std::string_view kUpdateItem = "update";
inline constexpr auto kFirstUpdateCheck = std::chrono::seconds(20);
inline constexpr auto kUpdateCheckPeriod = std::chrono::seconds(21'600);
// The longest version text the tray shows.
inline constexpr std::size_t kShownVersionLength = 32;

// What the update tasks need of the running program.
struct UpdateApp {
  AppHandle host;  // the tray's update item, the recording bar's window, the program's end
  // An updater from the configuration's update settings and version, made afresh for each check.
  std::function<std::variant<Updater, std::string>()> make_updater;
  // A wait of the task (a timer of its executor; tests give waits that return at once).
  std::function<Task<void>(std::chrono::seconds)> wait;
  // Whether a meeting records; no update is installed then. Asked before the download and again,
  // from a blocking-pool thread, just before the installer would start.
  std::function<bool()> meeting_recording;
};

// The update app of the program: the compiled-in configuration, timers, and the running meeting.
UpdateApp program_update_app(AppHandle host);

// "⬆ Update to Quintava " + the version (cut to kShownVersionLength characters) + "…".
std::string update_item_text(std::string_view version);

// The notices on the recording bar: "Quintava <version> is up to date" (phase "done"), the
// refusals and failures of an installation ("Stop the meeting notes first to update" while a
// meeting records, else "Quintava <version> was not installed: " and why), and why this build
// cannot update at all ("Updates are not set up for this build"; phase "error").
PillState up_to_date_notice(std::string_view running_version);
PillState update_refused_notice(std::string_view version, std::string_view reason);
PillState updates_unavailable_notice(std::string_view reason);

// Start `check_for_updates` (once per run, at the end of the setup hook) or `install_update` (for
// each choice of the tray's item) on `runtime`, keeping no handle to the task.
void spawn_update_task(UpdateApp app, boost::asio::any_io_executor runtime);
void spawn_install_update(UpdateApp app, boost::asio::any_io_executor runtime);

// The background task; it never ends on its own. Its failures leave no trace.
Task<void> check_for_updates(UpdateApp app);

// The action of the tray's "update" item. A build that cannot update (no release key) says so on
// the recording bar and asks nothing. A failed check, and that, write "update check failed: " and
// the error to standard error; a failed installation is shown on the recording bar (and written to
// standard error as "update failed: "); an installer that started ends the program with code 0.
Task<void> install_update(UpdateApp app);

// Shows the recording bar's window where it stands and hides it 1.8 s later, unless a newer state
// is shown by then; without the bar's window nothing happens.
void show_update_pill(const AppHandle& host, PillGeneration shown);

}  // namespace quintava
