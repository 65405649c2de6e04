#pragma once
// The commands of the settings, the API keys and the talk keys: get_settings, save_settings,
// key_status, set_api_key, key_label, pause_hotkey. Each answers at once; the table runs the two
// of the keyring on a blocking thread.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/app_state.h"
#include "shell/command_table.h"

namespace quintava {

// A copy of the shared record, every key of its JSON form.
Answer get_settings(const AppState& state);

// Whether the data that sync carries changed between two records: the dictionary (element by
// element, in order), the number of snippets (not their texts) or the per-application tones (entry
// by entry, in any order).
bool synced_data_changed(const Settings& before, const Settings& after);

// The background work that a save starts, from the services the program has; an empty member
// starts nothing. Neither is waited for.
struct SaveEffects {
  std::function<void(const Settings&)> send_insights;  // with the new record, when its shareUsage is on
  std::function<void()> run_sync;                      // when the synced data changed
};

// Writes settings.json, starts the insights upload, hands the new talk keys to the keyboard hook
// (paused stays as it is) and replaces the shared record, in this order; then starts a sync run
// when the synced data changed. The change test and the replacement share one hold of the settings
// lock, so a sync merge cannot fall between them; the hotkey lock is never held with it. When a
// sync merge changed the shared record (and so wrote settings.json) since this save's write, the
// file is written again with the new record. A failed write answers its error text, though the new
// record is in effect all the same.
Answer save_settings(const AppState& state, Settings record, const SaveEffects& effects);

// True when an API key is stored for `provider`.
Answer key_status(const std::string& provider);

// Stores the trimmed key for `provider`, or deletes the entry when nothing is left; a failure of
// the credential store answers its error.
Answer set_api_key(const std::string& provider, const std::string& key);

// The display label of a talk-key combination.
Answer key_label(const std::vector<std::string>& keys);

// Pauses or resumes the keyboard hook.
Answer pause_hotkey(const AppState& state, bool paused);

}  // namespace quintava
