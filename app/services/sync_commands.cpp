/*
 * Carries out the settings page's sync controls on top of two stores: the credential entry, which
 * decides whether sync is on, and the shared sync state, which tells how runs went. Turning sync
 * on or off changes the credential first and then resets the state, which begins a new generation.
 * That order keeps runs started under the old code apart from those that follow.
 */
#include "services/sync_commands.h"

#include <array>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "records/credentials.h"
#include "services/sync_state.h"
#include "sync/code.h"
#include "sync/key.h"

namespace quintava {
namespace {

// The code printed as the example in the invalid-code message: refused, or everyone who typed it
// would share one encrypted copy.
constexpr std::string_view kExampleCode = "5TNW8HPZRY4JKVX6";

}  // namespace

const json::RecordShape<SyncStatus>& sync_status_shape() {
  static const auto fields =
      std::array{json::field<&SyncStatus::on>("on"), json::field<&SyncStatus::code>("code"),
                 json::field<&SyncStatus::lastSynced>("lastSynced"), json::field<&SyncStatus::error>("error"),
                 json::field<&SyncStatus::busy>("busy")};
  static const json::RecordShape<SyncStatus> shape{"SyncStatus", fields, 0};
  return shape;
}

SyncStatus sync_status_impl() {
  const std::string stored = credential_get(kSyncCodeEntry);
  // One copy under the state's lock, so the three run fields below come from the same moment.
  const SyncState state = sync_state().copy();
  SyncStatus status;
  status.on = !stored.empty();
  if (status.on) status.code = format_sync_code(stored);
  status.lastSynced = state.lastSynced;
  status.error = state.error;
  status.busy = state.busy;
  return status;
}

std::string serialize_sync_status(const SyncStatus& status) { return json::serialize(status); }

TurnOnResult sync_turn_on_with_code(SyncApp app, Shared<Settings> settings, std::optional<std::string> code) {
  auto canonical = validate_sync_code(code ? *code : new_sync_code());
  // Compared in canonical form, so the example is refused however its letters were grouped when
  // typed.
  if (!canonical || *canonical == kExampleCode) return {std::nullopt, std::string(kSyncCodeInvalid)};
  // Sync is on only once the code is stored: a code that was not would show while sync stays off.
  if (auto error = credential_set(kSyncCodeEntry, *canonical))
    return {std::nullopt, std::string(kSyncCodeNotStored) + *error};
  // Must come before the run starts: the reset clears a `busy` left by an earlier run, which would
  // make the new one be dropped, and the new run has to belong to the new generation for its
  // outcome to be recorded.
  sync_state().reset();
  run_sync(std::move(app), std::move(settings));
  return {format_sync_code(*canonical), {}};
}

void sync_turn_off_impl(const SyncApp& app, bool erase) {
  const std::string stored = credential_get(kSyncCodeEntry);
  std::optional<SyncKey> key;
  if (erase) key = derive_sync_key(stored);
  // Cleared before the reset. `run_sync` reads the generation before the code, so a run that still
  // saw the old code holds an older generation: it is either refused or waited for by the erase.
  // With the reset first, a run could take the old code into the new generation and upload after
  // the erase.
  credential_set(kSyncCodeEntry, "");
  const std::uint64_t generation = sync_state().reset();
  if (key)
    boost::asio::co_spawn(app.runtime, erase_remote_sync(app.service, std::move(key->id), generation),
                          boost::asio::detached);
}

}  // namespace quintava
