#include "shell/commands.h"

#include <utility>

#include "common/runtime.h"
#include "services/insights_upload.h"
#include "shell/history_commands.h"
#include "shell/meeting_commands.h"
#include "shell/settings_commands.h"
#include "shell/speech_commands.h"
#include "shell/sync_routes.h"

namespace quintava {

CommandTable program_commands(const SyncApp& sync) {
  using Text = std::string;
  // What a save starts in the background: an insights upload with the new record, and a sync run
  // on the live record, begun on the keyring's lane since it first reads the keyring (on the shared
  // blocking pool when the lane is full: its read then finds the lane full too).
  auto save = [sync](const AppHandle&, const AppState& state, Settings record) {
    auto start_sync = [sync, state] { post_to_keyring_lane([sync, state] { run_sync(sync, state.settings); }); };
    return save_settings(state, std::move(record), {send_insights_async, start_sync});
  };
  return {
      command_row("get_settings", get_settings, StateArg{}),
      command_row("save_settings", save, AppArg{}, StateArg{}, PageArg<Settings>{"settings"}),
      // The commands that read or write the keyring run on its lane, off the event loop and the shared
      // blocking pool: a keyring that stalls (a daemon that hangs, one that asks for its password)
      // would otherwise hold every window, or every blocking thread, until the bus gives up.
      command_row("key_status", on_keyring_lane_command(key_status), PageArg<Text>{"provider"}),
      command_row("set_api_key", on_keyring_lane_command(set_api_key), PageArg<Text>{"provider"},
                  PageArg<Text>{"key"}),
      command_row("test_key", test_key, StateArg{}),
      command_row("key_label", key_label, PageArg<std::vector<Text>>{"keys"}),
      command_row("pause_hotkey", pause_hotkey, StateArg{}, PageArg<bool>{"paused"}),
      command_row("get_history", get_history),
      command_row("history_page", history_page, PageArg<std::uint64_t>{"from"}, PageArg<std::uint64_t>{"count"},
                  OptionalArg<Text>{"query"}, OptionalArg<double>{"since"}),
      command_row("delete_history", delete_history, OptionalArg<Text>{"id"}),
      command_row("devices", devices),
      command_row("models", models),
      command_row("download_model", download_model_command, AppArg{}, PageArg<Text>{"id"}),
      command_row("try_cleanup", try_cleanup, StateArg{}, PageArg<Text>{"text"}),
      command_row("get_meetings", get_meetings),
      command_row("delete_meeting", delete_meeting, PageArg<Text>{"id"}),
      command_row("toggle_meeting", toggle_meeting, AppArg{}, StateArg{}),
      command_row("meeting_status", meeting_status),
      command_row("meeting_live", meeting_live),
      command_row("meeting_catch_up", meeting_catch_up, StateArg{}),
      command_row("meeting_ask", meeting_ask, StateArg{}, PageArg<Text>{"question"}),
      command_row("meeting_template", meeting_template),
      command_row("set_meeting_template", set_meeting_template, PageArg<Text>{"template"}),
      command_row("rewrite_meeting", rewrite_meeting, StateArg{}, PageArg<Text>{"id"}, PageArg<Text>{"template"}),
      command_row("sync_status", on_keyring_lane_command(sync_status)),
      command_row("sync_turn_on",
                  on_keyring_lane_command([sync](const AppHandle&, const AppState& state, const std::optional<Text>& code) {
                    return sync_turn_on(sync, state, code);
                  }),
                  AppArg{}, StateArg{}, OptionalArg<Text>{"code"}),
      command_row("sync_now",
                  on_keyring_lane_command([sync](const AppHandle&, const AppState& state) { return sync_now(sync, state); }),
                  AppArg{}, StateArg{}),
      command_row("sync_turn_off", on_keyring_lane_command([sync](bool erase) { return sync_turn_off(sync, erase); }),
                  PageArg<bool>{"erase"}),
  };
}

}  // namespace quintava
