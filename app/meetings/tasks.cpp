#include "meetings/tasks.h"

#include <condition_variable>
#include <mutex>

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quintava {

namespace {

std::mutex wait_lock;
TaskWait installed_wait;

}  // namespace

boost::asio::any_io_executor meeting_executor() {
  // The tasks mostly wait for the network, the offline model or each other; never destroyed, so
  // late tasks at exit find it alive.
  static auto* pool = new boost::asio::thread_pool(2);
  return pool->get_executor();
}

// Holds one message once the task has ended, which the waiting task takes; and the flag that a
// blocked thread waits for.
struct TaskHandle::Done {
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> channel{meeting_executor(), 1};
  std::mutex lock;
  std::condition_variable changed;
  bool ended = false;
};

TaskHandle TaskHandle::start(Task<void> task) {
  TaskHandle handle;
  handle.done_ = std::make_shared<Done>();
  boost::asio::co_spawn(meeting_executor(), std::move(task), [done = handle.done_](std::exception_ptr) {
    {
      std::lock_guard guard(done->lock);
      done->ended = true;
    }
    done->changed.notify_all();
    done->channel.try_send(boost::system::error_code{});
  });
  return handle;
}

bool TaskHandle::ended_by(std::chrono::steady_clock::time_point deadline) const {
  if (!done_) return true;
  std::unique_lock guard(done_->lock);
  return done_->changed.wait_until(guard, deadline, [this] { return done_->ended; });
}

Task<void> TaskHandle::wait() const {
  if (!done_) co_return;
  co_await done_->channel.async_receive(boost::asio::use_awaitable);
}

Task<void> meeting_wait(std::chrono::steady_clock::duration duration) {
  TaskWait wait;
  {
    std::lock_guard guard(wait_lock);
    wait = installed_wait;
  }
  if (wait) {
    co_await wait(duration);
  } else {
    co_await sleep_for(duration);
  }
}

void set_meeting_wait(TaskWait wait) {
  std::lock_guard guard(wait_lock);
  installed_wait = std::move(wait);
}

}  // namespace quintava
