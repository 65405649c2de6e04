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
  running_.insert(generation_);
  return generation_;
}

void SyncStateHolder::finish_run(std::uint64_t generation, const SyncOutcome& outcome, const std::string& ended_at,
                                 const std::function<void()>& on_changed) {
  std::lock_guard guard(lock_);
  if (auto run = running_.find(generation); run != running_.end()) running_.erase(run);
  ended_.notify_all();
  if (generation != generation_) return;
  state_.busy = false;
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

void SyncStateHolder::wait_for_runs_before(std::uint64_t generation) {
  std::unique_lock guard(lock_);
  ended_.wait(guard, [&] { return running_.empty() || *running_.begin() >= generation; });
}

SyncStateHolder& sync_state() {
  static SyncStateHolder holder;
  return holder;
}

std::string local_clock_text(std::time_t when) {
  std::tm local{};
  if (!localtime_r(&when, &local)) gmtime_r(&when, &local);
  char text[8];
  std::strftime(text, sizeof text, "%H:%M", &local);
  return text;
}

}  // namespace quintava
