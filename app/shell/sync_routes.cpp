/*
 * Turns results of the sync service into answers: turning on without a resulting code is a
 * Rejection, while a run and a turn-off answer null.
 */
#include "shell/sync_routes.h"

#include "services/sync_commands.h"

namespace quintava {

// Parsed back, so the page gets the JSON value, not a string.
Answer sync_status() { return nlohmann::json::parse(serialize_sync_status(sync_status_impl())); }

Answer sync_turn_on(const SyncApp& sync, const AppState& state, const std::optional<std::string>& code) {
  auto turned = sync_turn_on_with_code(sync, state.settings, code);
  if (!turned.code) return Rejection{turned.error};
  return *turned.code;
}

Answer sync_now(const SyncApp& sync, const AppState& state) {
  run_sync(sync, state.settings);
  return nlohmann::json();
}

Answer sync_turn_off(const SyncApp& sync, bool erase) {
  sync_turn_off_impl(sync, erase);
  return nlohmann::json();
}

}  // namespace quintava
