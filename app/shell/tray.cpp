#include "shell/tray.h"

#include <array>
#include <string_view>
#include <utility>

#include "base/random.h"
#include "common/build_settings.h"
#include "common/fatal.h"
#include "dictation/output.h"
#include "dictation/pill.h"
#include "meetings/running.h"
#include "pages/events.h"
#include "pages/meeting_menu_item.h"
#include "pages/settings_window.h"
#include "records/credentials.h"
#include "records/history.h"
#include "records/history_view.h"
#include "records/keyring_lane.h"
#include "services/updates.h"
#include "shell/ending.h"
#include "shell/program_runtime.h"

namespace quintava {
namespace {

constexpr std::size_t share_code_length = 8;

platform::TrayItem item(std::string id, std::string text, bool enabled = true) {
  return {std::move(id), std::move(text), enabled, false};
}

platform::TrayItem separator() { return {"", "", true, true}; }

void show_settings_on_tab(const AppHandle& app, std::string_view tab) {
  show_settings_window(*app);
  emit_text_to(kSettingsWindow, "open-tab", tab);
}

// A message of the tray's on the recording bar, in the bar's default look: the bar is shown where
// it stood last and hidden 2 s later, unless a newer state is shown by then.
void show_tray_toast(const AppHandle& app, PillPhase phase, std::string message) {
  PillState toast = pill_state(phase);
  toast.message = std::move(message);
  const PillGeneration shown = emit_new_pill_state(toast);
  show_pill_in_place(app);
  hide_pill_after_toast(shown);
}

// The link goes to the clipboard; the bar confirms it, or says that the clipboard refused it. The
// share code is kept in the keyring: it is read on the keyring's lane, never on the event loop.
void share(const AppHandle& app, const AppState&) {
  post_to_keyring_lane([app] {
    if (set_clipboard_text(share_text(referral_code())))
      show_tray_toast(app, kPillError, "Couldn't copy the link");
    else
      show_tray_toast(app, kPillDone, "Link copied. Paste it to a friend");
  });
}

// A start that fails shows its reason on the bar. Off the event loop: the start and the stop read
// and write meetings.json.
void toggle_meeting_from_tray(const AppHandle& app, const AppState& state) {
  spawn_detached([app, state] {
    if (auto error = toggle_meeting_notes(app, *state.settings)) show_tray_toast(app, kPillError, std::move(*error));
  });
}

using TrayAction = void (*)(const AppHandle&, const AppState&);

// The menu's actions by item id.
constexpr std::array<std::pair<std::string_view, TrayAction>, 8> tray_actions{{
    {"quit",
     [](const AppHandle& app, const AppState& state) {
       // What the program holds is stored first, off the event loop.
       spawn_detached([app, state] {
         save_before_end(state);
         app->exit(0);
       });
     }},
    {"settings", [](const AppHandle& app, const AppState&) { show_settings_window(*app); }},
    {"history", [](const AppHandle& app, const AppState&) { show_settings_on_tab(app, "history"); }},
    {kMeetingMenuItem, toggle_meeting_from_tray},
    {"notes", [](const AppHandle& app, const AppState&) { show_settings_on_tab(app, "meetings"); }},
    {"paste", [](const AppHandle&, const AppState&) { paste_last_dictation(); }},
    {"share", share},
    {kUpdateItem,
     [](const AppHandle& app, const AppState&) { spawn_install_update(program_update_app(app), program_runtime()); }},
}};

}  // namespace

std::string tray_status_text(const std::string& talk_key_label) {
  return "Hold " + talk_key_label + " to dictate \u00B7 tap for hands-free";
}

platform::TrayIcon tray_icon(const std::string& status_text) {
  return {"main",
          "Quintava",
          {item("status", status_text, false), separator(), item("paste", "Paste Last Dictation"),
           item(std::string(kMeetingMenuItem), meeting_menu_label(std::nullopt)), item("notes", "Meeting Notes\u2026"),
           item("history", "History\u2026"), item("settings", "Settings\u2026"),
           item("share", "Share Quintava (copy link)"), item("update", "Check for Updates\u2026"), separator(),
           item("quit", "Quit Quintava")}};
}

void on_tray_menu_event(const AppHandle& app, const AppState& state, const std::string& id) {
  for (const auto& [action_id, action] : tray_actions)
    if (action_id == id) return action(app, state);
}

void paste_last_dictation() {
  // The history is read on the paste's own thread: the event loop never waits for the whole file.
  // The settings window's kept list serves when the file is unchanged.
  spawn_detached([] {
    const auto history = history_view();
    if (!history->items.empty()) paste_last_thread(history->items.front().text);
  });
}

std::string referral_code() {
  auto stored = credential_get("referral-code");
  if (stored.size() == share_code_length) return stored;
  auto code = new_uuid_v4().substr(0, share_code_length);
  (void)credential_set("referral-code", code);
  return code;
}

std::string share_text(const std::string& code) {
  return "I've been using Quintava: hold a key, talk, and clean text appears in any app. Free for Windows and Mac: " +
         std::string(build::maker_site) + "/?r=" + code;
}

}  // namespace quintava
