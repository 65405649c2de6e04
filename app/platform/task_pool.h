#pragma once
// The page host's task pool: work run on a fixed set of threads, apart from the event loop. A task
// that throws ends alone: the replies it holds are dropped, which answers their calls, and its
// thread lives on instead of taking the process down.
#include <boost/asio/thread_pool.hpp>
#include <functional>

namespace quintava::platform {

class TaskPool {
 public:
  static constexpr int threads = 16;

  // Queues `work` on the pool.
  void spawn(std::function<void()> work);
  // Waits for the queued work to finish (as its host ends).
  void join() { pool_.join(); }

 private:
  boost::asio::thread_pool pool_{threads};
};

}  // namespace quintava::platform
