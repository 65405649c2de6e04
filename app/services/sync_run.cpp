#include "services/sync_run.h"

#include <chrono>
#include <ctime>
#include <optional>
#include <stop_token>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "pages/events.h"
#include "platform/clock.h"
#include "platform/platform.h"
#include "records/credentials.h"
#include "records/settings_file.h"
#include "services/sync_bridge.h"
#include "sync/blob.h"
#include "sync/key.h"
#include "sync/merge.h"

namespace quintava {
namespace {

SyncOutcome failure(std::string_view text, bool changed = false) { return {std::string(text), changed}; }

// The remote payload, or the error that ends the run.
struct Remote {
  std::optional<Payload> payload;
  std::optional<std::string_view> error;
};

Remote open_copy(const SyncCopy& copy, const SyncKey& key) {
  switch (copy.kind) {
    case SyncCopy::Kind::none: return {};
    case SyncCopy::Kind::unreachable: return {std::nullopt, kSyncUnreachable};
    case SyncCopy::Kind::unexpected: return {std::nullopt, kSyncUnexpectedReply};
    case SyncCopy::Kind::copy: break;
  }
  auto payload = decrypt_payload(key, copy.data);
  if (!payload) return {std::nullopt, kSyncLocked};
  return {std::move(payload), std::nullopt};
}

struct Merged {
  Payload payload;
  bool changed = false;  // the settings gained something
};

// Under one hold of the settings lock: the local payload, merged with the remote one, applied to
// the shared record, which is written when something was added (a failed write is not reported).
Merged merge_into_settings(Guarded<Settings>& settings, const std::optional<Payload>& remote) {
  return settings.with([&](Settings& shared) {
    Payload local = payload_from_settings(shared);
    Merged merged{remote ? merge_payloads(local, *remote) : std::move(local)};
    merged.changed = apply_payload_to_settings(shared, merged.payload);
    if (merged.changed) (void)save_settings_file(shared);
    return merged;
  });
}

// The key is derived on the blocking pool; a worker that fails counts as an invalid code. (Awaited
// calls get references only: see the g++ 12 note in common/runtime.h.)
Task<SyncOutcome> run_once(const SyncEndpoint& service, const std::string& code, Guarded<Settings>& settings,
                           std::uint64_t generation) {
  std::optional<SyncKey> key;
  try {
    key = co_await run_blocking([&code] { return derive_sync_key(code); });
  } catch (...) {
  }
  if (!key) co_return failure(kSyncInvalidCode);
  co_return co_await sync_with_key(service, *key, settings, generation);
}

}  // namespace

Task<SyncOutcome> sync_with_key(const SyncEndpoint& service, const SyncKey& key, Guarded<Settings>& settings,
                                std::uint64_t generation) {
  const SyncCopy copy = co_await run_blocking([&] { return fetch_sync_copy(service, key.id); });
  Remote remote = open_copy(copy, key);
  if (remote.error) co_return failure(*remote.error);

  const Merged merged = merge_into_settings(settings, remote.payload);
  const SyncOutcome success{std::nullopt, merged.changed};
  if (remote.payload && payloads_equal(merged.payload, *remote.payload)) co_return success;

  // Sync was turned off or on meanwhile: this run uploads nothing, and its outcome is not recorded.
  if (!sync_state().current(generation)) co_return success;
  const std::string blob = encrypt_payload(key, merged.payload);
  // A copy that no fetch could read whole would lock every device out of sync at its next run.
  if (!fits_sync_reply(service, key.id, blob)) co_return failure(kSyncTooLarge, merged.changed);
  const bool stored = co_await run_blocking([&] { return store_sync_copy(service, key.id, blob); });
  if (!stored) co_return failure(kSyncSaveFailed, merged.changed);
  co_return success;
}

void run_sync(SyncApp app, Shared<Settings> settings) {
  // Read first, so a turn-off or turn-on between the credential read and the start drops this run.
  const std::uint64_t generation = sync_state().generation();
  std::string code = credential_get(kSyncCodeEntry);
  if (code.empty()) return;
  auto run = sync_state().begin_run(generation);
  if (!run) return;
  auto runtime = app.runtime;
  boost::asio::co_spawn(runtime, sync_task(std::move(app), std::move(code), std::move(settings), *run),
                        boost::asio::detached);
}

Task<void> sync_task(SyncApp app, std::string code, Shared<Settings> settings, std::uint64_t generation) {
  SyncOutcome outcome;
  try {
    outcome = co_await run_once(app.service, code, *settings, generation);
  } catch (...) {
    // Every run ends in its outcome; one whose machinery failed says so as unreachable.
    outcome = failure(kSyncUnreachable);
  }
  sync_state().finish_run(generation, outcome, local_clock_text(std::time(nullptr)),
                          [] { (void)emit_signal_to("settings", "settings-changed"); });
}

Task<void> erase_remote_sync(SyncEndpoint service, std::string id, std::uint64_t generation) {
  // The wait is a timer of this task that the end of the last earlier run cuts short, so erases
  // piling up behind a slow run hold no thread that the runs themselves need. Its limit lies beyond
  // the longest run, a fetch and a store within their own limits.
  std::stop_source runs_ended;
  sync_state().after_runs_before(generation, [runs_ended]() mutable { runs_ended.request_stop(); });
  co_await sleep_for(3 * service.times.whole, runs_ended.get_token());
  co_await run_blocking([&] { erase_sync_copy(service, id); });
}

void periodic_sync_thread(SyncApp app, Shared<Settings> settings) {
  using namespace std::chrono_literals;
  auto clock = platform::current().clock;
  for (;;) {
    clock->sleep_for(8s);
    run_sync(app, settings);
    clock->sleep_for(292s);
  }
}

}  // namespace quintava
