#pragma once
// The credential store's lane: every call to the store runs on a few threads of its own, apart from
// the shared blocking pool, and at most a few more calls wait for them. A store that stops answering
// (its service hung) then holds these threads and no others, so history, meetings and settings go on
// whatever number of calls to it hang; a call that finds the lane full is answered at once as one
// the store did not answer.
#include <cstddef>
#include <future>
#include <optional>
#include <type_traits>
#include <utility>

#include "common/blocking_pool.h"
#include "common/runtime.h"

namespace quintava {

// The lane's threads, and how many calls may wait for them beyond those.
inline constexpr std::size_t kKeyringThreads = 4;
inline constexpr std::size_t kKeyringWaiting = 12;

// The lane: lives until exit.
BlockingPool& keyring_lane();

// Runs `call` on the lane and waits for its result (on a thread of the lane: at once). Nothing when
// the lane is full.
template <class F>
std::optional<std::invoke_result_t<F>> on_keyring_lane(F call) {
  using Result = std::invoke_result_t<F>;
  BlockingPool& lane = keyring_lane();
  if (lane.runs_here()) return call();
  std::packaged_task<Result()> task(std::move(call));
  std::future<Result> result = task.get_future();
  if (!lane.try_post(task, kKeyringWaiting)) return std::nullopt;
  return result.get();
}

// Starts `job`, work that begins with a call to the store, on the lane; on the shared blocking pool
// when the lane is full, where its calls to the store find the lane full in turn.
template <class F>
void post_to_keyring_lane(F job) {
  if (!keyring_lane().try_post(job, kKeyringWaiting)) blocking_pool().post(std::move(job));
}

// A task's work that waits on the store (a command of the keyring): run on the lane while the task
// waits without holding a thread. When the lane is full it runs on the shared blocking pool, where
// its calls to the store find the lane full in turn, or wait among the lane's few waiting calls.
template <class F>
Task<std::invoke_result_t<F>> run_on_keyring_lane(F work) {
  return run_blocking_on(&keyring_lane(), kKeyringWaiting, std::move(work));
}

}  // namespace quintava
