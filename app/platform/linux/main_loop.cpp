#include "platform/linux/main_loop.h"

#include <glib.h>

#include <exception>
#include <utility>

namespace quintava::platform::lnx {

MainLoop::MainLoop() : thread_(std::this_thread::get_id()), loop_(g_main_loop_new(nullptr, FALSE)) {
  queue_->loop = loop_;
}

MainLoop::~MainLoop() {
  std::deque<std::function<void()>> dropped;  // destroyed once the lock is released
  {
    std::lock_guard guard(queue_->lock);
    queue_->loop = nullptr;
    dropped.swap(queue_->work);
  }
  g_main_loop_unref(loop_);
}

void MainLoop::post(std::function<void()> work) { post_to(queue_, std::move(work)); }

void MainLoop::Poster::post(std::function<void()> work) const { post_to(queue_, std::move(work)); }

void MainLoop::Poster::run_here_or_post(std::function<void()> work) const {
  if (std::this_thread::get_id() == thread_) work();
  else post_to(queue_, std::move(work));
}

void MainLoop::post_to(const std::shared_ptr<Queue>& queue, std::function<void()> work) {
  {
    std::lock_guard guard(queue->lock);
    if (!queue->loop) return;  // the loop object has ended
    queue->work.push_back(std::move(work));
    if (queue->scheduled) return;
    queue->scheduled = true;
  }
  // One source drains everything queued by the time it runs; it holds the queue, not the loop, so
  // work posted while the loop ends is dropped with the queue instead of running on a dead loop.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  auto* held = new std::shared_ptr<Queue>(queue);
  g_source_set_callback(source, &MainLoop::drain, held,
                        [](void* data) { delete static_cast<std::shared_ptr<Queue>*>(data); });
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

int MainLoop::drain(void* data) {
  auto& queue = *static_cast<std::shared_ptr<Queue>*>(data);
  std::deque<std::function<void()>> due;
  {
    std::lock_guard guard(queue->lock);
    due.swap(queue->work);
    queue->scheduled = false;
  }
  // An exception must not cross GLib's C frames: the first one ends the loop, and run() throws it
  // on, as the loop of the virtual desktop does.
  for (auto& work : due) {
    try {
      work();
    } catch (...) {
      std::lock_guard guard(queue->lock);
      if (!queue->failure) queue->failure = std::current_exception();
      if (queue->loop) g_main_loop_quit(queue->loop);
    }
  }
  return G_SOURCE_REMOVE;
}

int MainLoop::run() {
  // GLib forgets a quit that comes before its loop runs (work posted early may run in an iteration
  // of the context made before run()); such a quit ends run() at once.
  if (!quitting_) g_main_loop_run(loop_);
  std::exception_ptr failure;
  {
    std::lock_guard guard(queue_->lock);
    failure = std::exchange(queue_->failure, nullptr);
  }
  if (failure) std::rethrow_exception(failure);
  return code_;
}

void MainLoop::quit(int code) {
  code_ = code;
  quitting_ = true;
  g_main_loop_quit(loop_);
}

}  // namespace quintava::platform::lnx
