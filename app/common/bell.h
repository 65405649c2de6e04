#pragma once
// A wake-up call between threads: one side rings, another waits without spinning until a ring it
// has not taken yet, or until the bell is closed for good. A ring made while nobody waits is kept
// (several as one), so none is lost between a waiter's last look and its wait.
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace quintava {

class Bell {
 public:
  void ring() {
    std::lock_guard guard(lock_);
    rung_ = true;
    changed_.notify_all();
  }

  // Ends every wait, now and later.
  void close() {
    std::lock_guard guard(lock_);
    closed_ = true;
    changed_.notify_all();
  }

  // Waits for a ring, and takes it, or for the close: false once the bell is closed.
  bool wait() {
    std::unique_lock guard(lock_);
    ++waiting_;
    changed_.wait(guard, [this] { return rung_ || closed_; });
    --waiting_;
    rung_ = false;
    return !closed_;
  }

  // How many threads wait at this moment.
  std::size_t waiting() {
    std::lock_guard guard(lock_);
    return waiting_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool rung_ = false;
  bool closed_ = false;
  std::size_t waiting_ = 0;
};

}  // namespace quintava
