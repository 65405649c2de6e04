#pragma once
// The sync commands' routes into the sync service: sync_status, sync_turn_on, sync_now and
// sync_turn_off. Each answers at once; the table runs them on a blocking thread, since each reads or
// writes the keyring.
#include <optional>
#include <string>

#include "services/sync_run.h"
#include "shell/command_table.h"

namespace quintava {

// The sync status record.
Answer sync_status();

// Turns sync on with the given code, or a new one without; the grouped code, or the invalid-code text.
Answer sync_turn_on(const SyncApp& sync, const AppState& state, const std::optional<std::string>& code);

// Starts a sync run in the background when a code is stored and no run is under way; null at once.
Answer sync_now(const SyncApp& sync, const AppState& state);

// Turns sync off, with the erase of the service's copy when `erase` holds.
Answer sync_turn_off(const SyncApp& sync, bool erase);

}  // namespace quintava
