#pragma once
// Holds a server handler (or any thread) until the test lets it go, so that no test sleeps; a
// safety limit ends the hold if the test never does.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace quintava::testing {

class Gate {
 public:
  // Blocks the caller until `open`.
  void wait() {
    std::unique_lock lock(mutex_);
    arrived_ = true;
    cv_.notify_all();
    cv_.wait_for(lock, std::chrono::seconds(20), [this] { return open_; });
  }
  // Blocks until some caller waits at the gate.
  void wait_arrived() {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, std::chrono::seconds(20), [this] { return arrived_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool arrived_ = false;
  bool open_ = false;
};

}  // namespace quintava::testing
