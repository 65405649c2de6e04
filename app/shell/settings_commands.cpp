#include "shell/settings_commands.h"

#include <utility>

#include "dictation/hotkey.h"
#include "records/credentials.h"
#include "records/settings_argument.h"
#include "records/settings_file.h"

namespace quintava {

Answer get_settings(const AppState& state) {
  auto copy = state.settings->with([](const Settings& shared) { return clone_settings(shared); });
  return nlohmann::json::parse(serialize_settings_compact(copy));
}

bool synced_data_changed(const Settings& before, const Settings& after) {
  return before.dictionary != after.dictionary || before.snippets.size() != after.snippets.size() ||
         !app_tones_equal(before.appTones, after.appTones);
}

Answer save_settings(const AppState& state, Settings record, const SaveEffects& effects) {
  auto write_error = save_settings_file(record);
  if (record.shareUsage && effects.send_insights) effects.send_insights(record);
  auto keys = record.talkKeys;
  state.hotkey->with([&keys](HotkeyState& hotkey) { hotkey.keys = std::move(keys); });
  const bool changed = state.settings->with([&record](Settings& shared) {
    const bool differs = synced_data_changed(shared, record);
    shared = std::move(record);
    return differs;
  });
  if (changed && effects.run_sync) effects.run_sync();
  return done_or(write_error);
}

Answer key_status(const std::string& provider) { return !get_api_key(provider).empty(); }

Answer set_api_key(const std::string& provider, const std::string& key) {
  if (auto error = store_api_key(provider, key)) return Rejection{"Couldn't store the API key: " + *error};
  return nlohmann::json();
}

Answer key_label(const std::vector<std::string>& keys) { return hotkey_label(keys); }

Answer pause_hotkey(const AppState& state, bool paused) {
  state.hotkey->with([paused](HotkeyState& hotkey) { hotkey.paused = paused; });
  return nlohmann::json();
}

}  // namespace quintava
