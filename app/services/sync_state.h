#pragma once
// The process-wide state of sync runs, in memory only, behind one lock: the time of the last
// successful run, the message of the last failed one and whether a run is under way.
//
// Turning sync on or off starts a new generation. A run belongs to the generation in which it
// began: it uploads and records its outcome only while that generation lasts, so a run in flight
// can neither upload after sync was turned off nor write over the reset status. An erase of the
// service's copy waits until every run of an earlier generation has ended, holding no thread.
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quintava {

// The three values that the sync status shows.
struct SyncState {
  std::optional<std::string> lastSynced;  // local "%H:%M" at which the last successful run ended
  std::optional<std::string> error;       // the message of the last failed run
  bool busy = false;                      // a run has started and not yet ended
};

// How one run ended: success (with whether it added to the settings) or an error message.
struct SyncOutcome {
  std::optional<std::string> error;
  bool changed = false;
};

class SyncStateHolder {
 public:
  // A copy of the three values.
  SyncState copy();
  // The current generation, read before a run is requested.
  std::uint64_t generation();
  // Marks a run under way when none is and the generation is still `expected`: the run's
  // generation; nothing otherwise (the request is dropped, not queued).
  std::optional<std::uint64_t> begin_run(std::uint64_t expected);
  // Whether the run of `generation` may still upload.
  bool current(std::uint64_t generation);
  // Ends the run of `generation`. While its generation lasts: clears `busy` and records the
  // outcome (success: no error, `lastSynced` = `ended_at`), and after a success that changed the
  // settings runs `on_changed` before the lock is released. A run of an earlier generation
  // records nothing.
  void finish_run(std::uint64_t generation, const SyncOutcome& outcome, const std::string& ended_at,
                  const std::function<void()>& on_changed);
  // Back to the initial values in a new generation, which it answers.
  std::uint64_t reset();
  // Calls `ready` once no run of a generation before `generation` is under way: at once when none
  // is, else on the thread that ends the last such run (after it has recorded its outcome).
  void after_runs_before(std::uint64_t generation, std::function<void()> ready);
  // Blocks until no run of a generation before `generation` is under way.
  void wait_for_runs_before(std::uint64_t generation);

 private:
  // Whether a run of a generation before `generation` is under way; the lock is held.
  bool runs_before(std::uint64_t generation) const;
  // Writes a run's outcome over the status; the lock is held.
  void record(const SyncOutcome& outcome, const std::string& ended_at, const std::function<void()>& on_changed);

  std::mutex lock_;
  std::condition_variable ended_;
  SyncState state_;
  std::uint64_t generation_ = 0;
  std::multiset<std::uint64_t> running_;  // the generations of the runs under way
  std::vector<std::pair<std::uint64_t, std::function<void()>>> waiting_;  // `after_runs_before` calls
};

// The one holder of the process, created on first use.
SyncStateHolder& sync_state();

// The local wall-clock time of `when` as "%H:%M" (09:05, 21:30).
std::string local_clock_text(std::time_t when);

}  // namespace quintava
