#include "platform/linux/bar_thread.h"

#include <pthread.h>

#include <chrono>
#include <utility>

namespace quintava::platform::lnx {

double BarThread::now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

BarThread::BarThread() : thread_([this] { run(); }) { pthread_setname_np(thread_.native_handle(), "bar frames"); }

BarThread::~BarThread() {
  {
    std::lock_guard guard(lock_);
    ending_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

// The thread is woken only when it sleeps: awake, it looks at what waits before it sleeps again.
void BarThread::wake(std::unique_lock<std::mutex>& guard) {
  const bool asleep = waking_at_ != -std::numeric_limits<double>::infinity();
  guard.unlock();
  if (asleep) wake_.notify_one();
}

void BarThread::update(const PillState& state) {
  std::unique_lock guard(lock_);
  newest_ = state;
  inbox_.state = state;
  wake(guard);
}

void BarThread::attach(std::unique_ptr<BarFrames> frames) {
  std::unique_lock guard(lock_);
  inbox_.frames = std::move(frames);
  if (newest_) inbox_.state = newest_;
  wake(guard);
}

void BarThread::set_surface(const BarSurface& surface) {
  std::unique_lock guard(lock_);
  inbox_.surface = surface;
  wake(guard);
}

void BarThread::expose() {
  std::unique_lock guard(lock_);
  inbox_.expose = true;
  wake(guard);
}

bool BarThread::hidden() const {
  std::lock_guard guard(lock_);
  return !newest_ || newest_->phase == PillPhase::hidden;
}

void BarThread::work(Inbox in) {
  if (in.frames) frames_ = std::move(in.frames);  // the last window's go here, on this thread
  if (!frames_) return;
  const double at = now();
  if (in.surface) frames_->set_surface(*in.surface, at);
  if (in.state) frames_->take(*in.state, at);
  if (in.expose) frames_->expose(at);
  if (const auto due = frames_->next_due(); due && *due <= at) frames_->run_due(at);
  due_ = frames_->next_due();
}

// Sleeps until something comes or the frames have work due, and does it.
void BarThread::run() {
  std::unique_lock guard(lock_);
  while (!ending_) {
    if (!inbox_.empty() || (due_ && *due_ <= now())) {
      Inbox in = std::exchange(inbox_, Inbox{});
      guard.unlock();
      work(std::move(in));
      guard.lock();
      continue;
    }
    waking_at_ = due_.value_or(std::numeric_limits<double>::infinity());
    if (due_) {
      const auto until = std::chrono::steady_clock::time_point(
          std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(*due_)));
      wake_.wait_until(guard, until);
    } else {
      wake_.wait(guard);
    }
    waking_at_ = -std::numeric_limits<double>::infinity();  // awake: it looks again before sleeping
  }
  guard.unlock();
  frames_.reset();  // its X connection ends on this thread too
}

}  // namespace quintava::platform::lnx
