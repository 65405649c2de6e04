#pragma once
// The meetings' task runtime: a pool where chunk transcriptions and the finishing of a stopped
// meeting run as tasks; handles that let one task wait for another; and the wait of a task, which
// tests replace with one that needs no real time.
#include <chrono>
#include <functional>
#include <future>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/co_spawn.hpp>

#include "common/runtime.h"

namespace quintava {

// The executor of the meetings' task pool (two workers, alive until the program ends).
boost::asio::any_io_executor meeting_executor();

// A started task. Waiting for it ends when it ends, whether it finished, failed or was cancelled.
class TaskHandle {
 public:
  // Starts `task` on the meetings' pool.
  static TaskHandle start(Task<void> task);
  // Waits in a task; one task at a time may wait for a handle.
  Task<void> wait() const;
  // Blocks the calling thread (not one of the pool's) until the task ended or `deadline` came;
  // whether it ended.
  bool ended_by(std::chrono::steady_clock::time_point deadline) const;

 private:
  struct Done;
  std::shared_ptr<Done> done_;
};

using TaskWait = std::function<Task<void>(std::chrono::steady_clock::duration)>;

// Waits on a timer of the task's executor, or through the wait that tests installed.
Task<void> meeting_wait(std::chrono::steady_clock::duration duration);
// Installs a replacement wait (nothing restores the timer).
void set_meeting_wait(TaskWait wait);

}  // namespace quintava
