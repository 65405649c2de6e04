#pragma once
// Sync runs: one run derives the key and id from the stored sync code, fetches the service's
// encrypted copy, merges it into the shared settings (adding what they lack, never removing or
// overwriting) and uploads the merged data when the service's copy lacks something. Runs happen
// in the background, one at a time; their outcome shows only in the sync state.
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>

#include "common/guarded.h"
#include "common/runtime.h"
#include "records/settings.h"
#include "services/sync_service.h"
#include "services/sync_state.h"
#include "sync/key.h"

namespace quintava {

// What sync needs of the running application: the runtime its tasks run on and the service.
struct SyncApp {
  boost::asio::any_io_executor runtime;
  SyncEndpoint service;
};

// The credential entry that holds the canonical sync code; sync is on while it holds text.
inline constexpr std::string_view kSyncCodeEntry = "sync-code";

inline constexpr std::string_view kSyncInvalidCode = "Sync code is invalid.";
inline constexpr std::string_view kSyncUnreachable = "Couldn't reach Quintava sync. It'll retry.";
inline constexpr std::string_view kSyncUnexpectedReply = "Unexpected reply from sync.";
inline constexpr std::string_view kSyncLocked = "The synced data couldn't be unlocked with this code.";
inline constexpr std::string_view kSyncSaveFailed = "Couldn't save to Quintava sync. It'll retry.";
inline constexpr std::string_view kSyncTooLarge =
    "Too much to sync: your dictionary, snippets and app tones are more than Quintava sync can hold. Nothing was "
    "uploaded; they stay on this computer.";

// Starts one run as a task and returns at once; does nothing when no code is stored or a run is
// under way (the request is dropped, not queued).
void run_sync(SyncApp app, Shared<Settings> settings);

// One run of the generation it began in; its outcome goes into the sync state and, after a
// success that added to the settings, "settings-changed" goes to the settings window.
Task<void> sync_task(SyncApp app, std::string code, Shared<Settings> settings, std::uint64_t generation);

// A run after its key derivation: fetch, open, merge into the settings, store when the service's
// copy lacks something. A copy too large to be fetched again is not stored: the run fails with
// `kSyncTooLarge` and the data stays local. The outcome, not yet recorded.
Task<SyncOutcome> sync_with_key(const SyncEndpoint& service, const SyncKey& key, Guarded<Settings>& settings,
                                std::uint64_t generation);

// Once every run of a generation before `generation` has ended, asks the service to delete the
// copy of `id`. Reports nothing. The wait holds no thread.
Task<void> erase_remote_sync(SyncEndpoint service, std::string id, std::uint64_t generation);

// The body of the periodic sync thread: a run 8 s after the start, then every 300 s, forever. Its
// waits go through the platform clock.
[[noreturn]] void periodic_sync_thread(SyncApp app, Shared<Settings> settings);

}  // namespace quintava
