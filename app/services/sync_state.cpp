/*
 * Keeps the sync status and tracks runs by generation, all under one lock. A run begins with the
 * generation its caller read earlier and must report its end under that same number, or later runs
 * and waiting erases stay held up. A reset moves to the next generation without stopping runs
 * under way, so these finish unrecorded.
 */
#include "services/sync_state.h"

namespace quintava {

SyncState SyncStateHolder::copy() {
  std::lock_guard guard(lock_);
  return state_;
}

std::uint64_t SyncStateHolder::generation() {
  std::lock_guard guard(lock_);
  return generation_;
}

std::optional<std::uint64_t> SyncStateHolder::begin_run(std::uint64_t expected) {
  std::lock_guard guard(lock_);
  if (state_.busy || generation_ != expected) return std::nullopt;
  state_.busy = true;
  // Runs of several generations can be listed at once: with one of generation 3 under way, a reset
  // clears `busy` and a run of generation 4 may begin beside it.
  running_.insert(generation_);
  return generation_;
}

void SyncStateHolder::finish_run(std::uint64_t generation, const SyncOutcome& outcome, const std::string& ended_at,
                                 const std::function<void()>& on_changed) {
  // Waiters are collected under the lock but called after its release, so they may use this holder
  // again.
  std::vector<std::function<void()>> ready;
  {
    std::lock_guard guard(lock_);
    if (auto run = running_.find(generation); run != running_.end()) running_.erase(run);
    ended_.notify_all();
    std::erase_if(waiting_, [&](auto& waiter) {
      if (runs_before(waiter.first)) return false;
      ready.push_back(std::move(waiter.second));
      return true;
    });
    // An outcome of an older generation is dropped; recording it would clear the `busy` of a newer
    // run. `on_changed` is called with the lock held, so it must not call the holder's locking
    // methods.
    if (generation == generation_) record(outcome, ended_at, on_changed);
  }
  for (auto& call : ready) call();
}

void SyncStateHolder::record(const SyncOutcome& outcome, const std::string& ended_at,
                             const std::function<void()>& on_changed) {
  state_.busy = false;
  // A failure leaves `lastSynced` at the last success.
  if (outcome.error) {
    state_.error = outcome.error;
    return;
  }
  state_.error.reset();
  state_.lastSynced = ended_at;
  if (outcome.changed) on_changed();
}

bool SyncStateHolder::current(std::uint64_t generation) {
  std::lock_guard guard(lock_);
  return generation == generation_;
}

std::uint64_t SyncStateHolder::reset() {
  std::lock_guard guard(lock_);
  state_ = SyncState{};
  return ++generation_;
}

// Call with the lock held. The first entry is the lowest generation, so it alone decides: with 3
// and 5 running, the answer for 4 is true, for 3 false.
bool SyncStateHolder::runs_before(std::uint64_t generation) const {
  return !running_.empty() && *running_.begin() < generation;
}

void SyncStateHolder::after_runs_before(std::uint64_t generation, std::function<void()> ready) {
  {
    std::lock_guard guard(lock_);
    // Test and enqueue share one hold of the lock; otherwise the last run could end in between and
    // the waiter would never be called.
    if (runs_before(generation)) {
      waiting_.emplace_back(generation, std::move(ready));
      return;
    }
  }
  ready();
}

void SyncStateHolder::wait_for_runs_before(std::uint64_t generation) {
  std::unique_lock guard(lock_);
  ended_.wait(guard, [&] { return !runs_before(generation); });
}

SyncStateHolder& sync_state() {
  static SyncStateHolder holder;
  return holder;
}

std::string local_clock_text(std::time_t when) {
  std::tm local{};
  // Falls back to UTC when the local time cannot be determined.
  if (!localtime_r(&when, &local)) gmtime_r(&when, &local);
  char text[8];
  std::strftime(text, sizeof text, "%H:%M", &local);
  return text;
}

}  // namespace quintava
