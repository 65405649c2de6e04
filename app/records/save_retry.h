#pragma once
// Tries a failed store again later: while something the user made waits in memory because its
// file could not be written (a full or read-only disk), a thread tries to write it every 30 s on
// the platform clock, and ends once nothing waits. No thread runs while every store succeeds.
#include <functional>
#include <mutex>

namespace quintava {

class SaveRetry {
 public:
  // `attempt` writes what waits and answers true when nothing waits any more.
  explicit SaveRetry(std::function<bool()> attempt) : attempt_(std::move(attempt)) {}
  SaveRetry(const SaveRetry&) = delete;
  SaveRetry& operator=(const SaveRetry&) = delete;

  // Something waits: starts the retrying thread unless it runs. The object must live as long as
  // the program (the thread uses it).
  void schedule();

 private:
  void retry();

  std::function<bool()> attempt_;
  std::mutex lock_;
  bool running_ = false;
  bool again_ = false;  // a store failed since the thread's last attempt began
};

}  // namespace quintava
