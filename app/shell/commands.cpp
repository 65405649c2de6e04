#include "shell/commands.h"

#include <utility>

#include "shell/history_commands.h"
#include "shell/settings_commands.h"
#include "shell/speech_commands.h"

namespace quintava {
namespace {

// What a save starts in the background: the insights upload and the sync run join here when the
// online services are part of the program.
SaveEffects save_effects(const AppHandle&, const AppState&) { return {}; }

Answer save_settings_command(const AppHandle& app, const AppState& state, Settings record) {
  return save_settings(state, std::move(record), save_effects(app, state));
}

}  // namespace

CommandTable program_commands() {
  using Text = std::string;
  return {
      command_row("get_settings", get_settings, StateArg{}),
      command_row("save_settings", save_settings_command, AppArg{}, StateArg{}, PageArg<Settings>{"settings"}),
      command_row("key_status", key_status, PageArg<Text>{"provider"}),
      command_row("set_api_key", set_api_key, PageArg<Text>{"provider"}, PageArg<Text>{"key"}),
      command_row("test_key", test_key, StateArg{}),
      command_row("key_label", key_label, PageArg<std::vector<Text>>{"keys"}),
      command_row("pause_hotkey", pause_hotkey, StateArg{}, PageArg<bool>{"paused"}),
      command_row("get_history", get_history),
      command_row("delete_history", delete_history, OptionalArg<Text>{"id"}),
      command_row("devices", devices),
      command_row("models", models),
      command_row("download_model", download_model_command, AppArg{}, PageArg<Text>{"id"}),
      command_row("try_cleanup", try_cleanup, StateArg{}, PageArg<Text>{"text"}),
      // The meeting commands and the sync commands join when those services are part of the program.
  };
}

}  // namespace quintava
