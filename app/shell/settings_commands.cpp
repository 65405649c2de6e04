#include "shell/settings_commands.h"

#include <utility>

#include "dictation/hotkey.h"
#include "records/credentials.h"
#include "records/settings_argument.h"
#include "records/settings_file.h"

namespace quintava {

Answer get_settings(const AppState& state) {
  auto copy = state.settings->with([](const Settings& shared) { return clone_settings(shared); });
  return SerializedJson{serialize_settings_compact(copy)};
}

bool synced_data_changed(const Settings& before, const Settings& after) {
  return before.dictionary != after.dictionary || before.snippets.size() != after.snippets.size() ||
         !app_tones_equal(before.appTones, after.appTones);
}

Answer save_settings(const AppState& state, Settings record, const SaveEffects& effects) {
  // A sync run that merges into the shared record writes settings.json with it; the record as it
  // stood before this save's write tells whether one did so before the replacement below.
  const Settings before = state.settings->with([](const Settings& shared) { return clone_settings(shared); });
  auto write_error = save_settings_file(record);
  if (record.shareUsage && effects.send_insights) effects.send_insights(record);
  auto keys = record.talkKeys;
  state.hotkey->with([&keys](HotkeyState& hotkey) { hotkey.keys = std::move(keys); });
  const bool changed = state.settings->with([&](Settings& shared) {
    const bool differs = synced_data_changed(shared, record);
    const bool merged_meanwhile = shared != before;
    shared = std::move(record);
    // The merge's file would otherwise keep the old record over this one.
    if (merged_meanwhile) write_error = save_settings_file(shared);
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
