#include "platform/linux/bar_thread.h"

#include <pthread.h>

#include <chrono>
#include <limits>

namespace quintava::platform::lnx {

double BarThread::now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

BarThread::BarThread(std::unique_ptr<BarFrames> frames) : frames_(std::move(frames)), thread_([this] { run(); }) {
  pthread_setname_np(thread_.native_handle(), "bar frames");
}

BarThread::~BarThread() {
  {
    std::lock_guard guard(lock_);
    ending_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

// The frame a state asks for is drawn here, on the sender's thread, which is awake anyway: while a
// recording's states come, the bar's thread sleeps. It is woken only when the frames' timing now
// needs it sooner than it planned to wake.
bool BarThread::take(std::string_view payload) {
  bool wake = false;
  {
    std::lock_guard guard(lock_);
    const double at = now();
    if (!frames_->take(payload, at)) return false;
    if (const auto due = frames_->next_due(); due && *due <= at) frames_->run_due(at);
    const auto due = frames_->next_due();
    wake = due && *due < waking_at_;
  }
  if (wake) wake_.notify_one();
  return true;
}

void BarThread::with_frames(const std::function<void(BarFrames&, double)>& work) {
  {
    std::lock_guard guard(lock_);
    work(*frames_, now());
  }
  wake_.notify_one();
}

// Sleeps until the frames have work due or something changed, and does it.
void BarThread::run() {
  std::unique_lock guard(lock_);
  while (!ending_) {
    const double at = now();
    const auto due = frames_->next_due();
    if (due && *due <= at) {
      frames_->run_due(at);
      continue;
    }
    waking_at_ = due.value_or(std::numeric_limits<double>::infinity());
    if (due) {
      const auto until = std::chrono::steady_clock::time_point(
          std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(*due)));
      wake_.wait_until(guard, until);
    } else {
      wake_.wait(guard);
    }
    waking_at_ = -std::numeric_limits<double>::infinity();  // awake: it looks again before sleeping
  }
}

}  // namespace quintava::platform::lnx
