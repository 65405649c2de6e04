#pragma once
// The dictation controller on a thread of its own, fed through a channel as the talk-key hook feeds
// it. It counts the events it has handled, so that a test can wait for them, and ends with the object.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include "dictation/controller.h"

namespace quintava::testing {

class RunningController {
 public:
  explicit RunningController(DictationState& state) {
    auto [sender, receiver] = make_channel<HotkeyEvent>();
    sender_.emplace(sender);
    ControllerHooks hooks{[this](const HotkeyEvent&) {
                            std::lock_guard guard(lock_);
                            ++handled_;
                            changed_.notify_all();
                          },
                          stop_.get_token()};
    thread_ = std::thread([&state, receiver = std::move(receiver), sender, hooks]() mutable {
      dictation_controller(state, receiver, sender, hooks);
    });
  }
  ~RunningController() {
    stop_.request_stop();
    thread_.join();
  }
  RunningController(const RunningController&) = delete;
  RunningController& operator=(const RunningController&) = delete;

  // The channel's sending end, as the hook holds it.
  const HotkeySender& sender() const { return *sender_; }

  int handled() const {
    std::lock_guard guard(lock_);
    return handled_;
  }
  // Waits until `count` events in all have been handled; false when they were not within `limit`.
  bool wait_handled(int count, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, limit, [&] { return handled_ >= count; });
  }
  // Sends `event` as the hook would and waits until it has been handled.
  bool send(HotkeyEvent event) {
    const int before = handled();
    sender_->send(std::move(event));
    return wait_handled(before + 1);
  }

 private:
  std::optional<HotkeySender> sender_;
  std::stop_source stop_;
  mutable std::mutex lock_;
  std::condition_variable changed_;
  int handled_ = 0;
  std::thread thread_;
};

}  // namespace quintava::testing
