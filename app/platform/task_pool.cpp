/*
 * Runs work on the pool's threads and reports what it throws to stderr, since an exception that
 * escapes a thread ends the program.
 */
#include "platform/task_pool.h"

#include <boost/asio/post.hpp>
#include <cstdio>
#include <exception>

namespace quintava::platform {

void TaskPool::spawn(std::function<void()> work) {
  boost::asio::post(pool_, [work = std::move(work)] {
    try {
      work();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "a task failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "a task failed\n");
    }
  });
}

}  // namespace quintava::platform
