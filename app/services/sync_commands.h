#pragma once
// The sync controls of the settings page: the status, turning sync on with a new or a given code,
// and turning it off with or without erasing the service's copy. Sync is on exactly while the
// credential entry "sync-code" holds text.
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "common/guarded.h"
#include "records/settings.h"
#include "services/sync_run.h"

namespace quintava {

inline constexpr std::string_view kSyncCodeInvalid =
    "That code doesn't look right. It's 16 letters and numbers, like 5TNW-8HPZ-RY4J-KVX6.";

// The reply of "sync_status".
struct SyncStatus {
  bool on = false;
  std::string code;                       // grouped, when on; else empty
  std::optional<std::string> lastSynced;  // null when none
  std::optional<std::string> error;       // null when none
  bool busy = false;
  bool operator==(const SyncStatus&) const = default;
};

SyncStatus sync_status_impl();
// One compact object with the five keys in order; absent values as null.
std::string serialize_sync_status(const SyncStatus& status);

// Followed by the credential store's error when the code could not be stored.
inline constexpr std::string_view kSyncCodeNotStored = "Couldn't store the sync code: ";

// The grouped code, or the error text.
struct TurnOnResult {
  std::optional<std::string> code;
  std::string error;
};

// Stores the canonical code of `code` (a fresh one when none is given), resets the sync state and
// starts a run. An invalid code, the example that the message shows included, changes nothing;
// nor does a code the credential store refuses, which answers the store's error instead.
TurnOnResult sync_turn_on_with_code(SyncApp app, Shared<Settings> settings, std::optional<std::string> code);

// Deletes the stored code and resets the sync state. With `erase`, first derives the key of the
// stored code on this thread and then, unless it is no valid code, starts the erase of the
// service's copy as a task that waits for the runs under way.
void sync_turn_off_impl(const SyncApp& app, bool erase);

const json::RecordShape<SyncStatus>& sync_status_shape();

}  // namespace quintava
template <>
struct quintava::json::Codec<quintava::SyncStatus> : RecordCodec<SyncStatus, &sync_status_shape> {};
