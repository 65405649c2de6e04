// Figures for sync. One key derivation (meant to be slow: 2 x 200,000 HMAC-SHA-256); the program's own processing
// of one run without network (payload from the settings, open the service's copy, merge, compare,
// seal); and whole runs after the derivation against the loopback HTTPS service, with 500
// dictionary words and 200 snippets: one that finds the service up to date, one that uploads.
#include <benchmark/benchmark.h>

#include "services/sync_bridge.h"
#include "services/sync_run.h"
#include "sync/blob.h"
#include "sync/key.h"
#include "sync/merge.h"
#include "testing/fake_sync_service.h"
#include "testing/run_task.h"

namespace {

using namespace quintava;

constexpr std::string_view kCode = "ABCDEFGHJKMNPQRS";

Settings full_settings() {
  Settings settings;
  for (int i = 0; i < 500; ++i) settings.dictionary.push_back("Wordname" + std::to_string(i));
  for (int i = 0; i < 200; ++i)
    settings.snippets.push_back({"trigger " + std::to_string(i),
                                 "The expansion number " + std::to_string(i) + ", a sentence or two of text."});
  settings.appTones = {{"code.exe", Tone::formal}, {"slack.exe", Tone::casual}, {"chrome.exe", Tone::veryCasual}};
  return settings;
}

const SyncKey& key() {
  static const SyncKey k = *derive_sync_key(kCode);
  return k;
}

void BM_DeriveSyncKey(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(derive_sync_key(kCode));
  state.SetLabel("2 x 200,000 HMAC-SHA-256");
}
BENCHMARK(BM_DeriveSyncKey)->Unit(benchmark::kMillisecond);

void BM_SyncProcessingWithoutNetwork(benchmark::State& state) {
  const Settings settings = full_settings();
  const std::string remote_blob = encrypt_payload(key(), payload_from_settings(settings));
  for (auto _ : state) {
    Settings shared = settings;
    Payload local = payload_from_settings(shared);
    auto remote = decrypt_payload(key(), remote_blob);
    Payload merged = merge_payloads(local, *remote);
    benchmark::DoNotOptimize(apply_payload_to_settings(shared, merged));
    benchmark::DoNotOptimize(payloads_equal(merged, *remote));
    benchmark::DoNotOptimize(encrypt_payload(key(), merged));
  }
  state.SetLabel("blob " + std::to_string(remote_blob.size()) + " bytes");
}
BENCHMARK(BM_SyncProcessingWithoutNetwork)->Unit(benchmark::kMillisecond);

// One run after its key derivation.
SyncOutcome run_with_key(const SyncEndpoint& service, Guarded<Settings>& settings) {
  return testing::run_task(sync_with_key(service, key(), settings, sync_state().generation()));
}

void BM_SyncRunUpToDate(benchmark::State& state) {
  testing::FakeSyncService fake;
  SyncEndpoint service{fake.base()};
  Guarded<Settings> settings(full_settings());
  fake.put_copy(key().id, encrypt_payload(key(), payload_from_settings(full_settings())));
  for (auto _ : state) {
    if (run_with_key(service, settings).error) state.SkipWithError("the run failed");
  }
  if (fake.count("PUT") != 0) state.SkipWithError("an up-to-date run uploaded");
}
BENCHMARK(BM_SyncRunUpToDate)->Unit(benchmark::kMillisecond);

void BM_SyncRunUpload(benchmark::State& state) {
  testing::FakeSyncService fake;
  fake.intercept([](const testing::FakeSyncService::Call& call, httplib::Response& response) {
    if (call.method != "GET") return false;
    response.status = 404;  // never a copy: every run uploads
    return true;
  });
  SyncEndpoint service{fake.base()};
  Guarded<Settings> settings(full_settings());
  for (auto _ : state) {
    if (run_with_key(service, settings).error) state.SkipWithError("the run failed");
  }
}
BENCHMARK(BM_SyncRunUpload)->Unit(benchmark::kMillisecond);

}  // namespace
