#include "common/runtime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

namespace quintava {
namespace {

struct NoDefault {
  explicit NoDefault(int v) : value(v) {}
  int value;
};

TEST(RuntimeTest, BlockingWorkRunsOffTheTaskThreadAndResumesOnIt) {
  boost::asio::io_context tasks;
  std::thread::id task_thread, work_thread, resumed_thread;
  int value = 0;
  boost::asio::co_spawn(
      tasks,
      [&]() -> Task<void> {
        task_thread = std::this_thread::get_id();
        auto result = co_await run_blocking([&] {
          work_thread = std::this_thread::get_id();
          return NoDefault(42);
        });
        resumed_thread = std::this_thread::get_id();
        value = result.value;
        co_await run_blocking([] {});
      },
      boost::asio::detached);
  tasks.run();
  EXPECT_EQ(value, 42);
  EXPECT_NE(work_thread, task_thread);
  EXPECT_EQ(resumed_thread, task_thread);
}

TEST(RuntimeTest, AnExceptionInBlockingWorkReachesTheTask) {
  boost::asio::io_context tasks;
  std::string caught;
  boost::asio::co_spawn(
      tasks,
      [&]() -> Task<void> {
        try {
          co_await run_blocking([]() -> int { throw std::runtime_error("disk gone"); });
        } catch (const std::runtime_error& e) {
          caught = e.what();
        }
      },
      boost::asio::detached);
  tasks.run();
  EXPECT_EQ(caught, "disk gone");
}

TEST(RuntimeTest, ManyWaitsShareOneThread) {
  // 200 tasks wait at once on one thread: every wait is under way before the first ends.
  boost::asio::io_context tasks;
  int waiting = 0, most_waiting = 0, done = 0;
  for (int i = 0; i < 200; ++i) {
    boost::asio::co_spawn(
        tasks,
        [&]() -> Task<void> {
          ++waiting;
          most_waiting = std::max(most_waiting, waiting);
          co_await sleep_for(std::chrono::milliseconds(20));
          --waiting;
          ++done;
        },
        boost::asio::detached);
  }
  tasks.run();
  EXPECT_EQ(done, 200);
  EXPECT_EQ(most_waiting, 200);
}

}  // namespace
}  // namespace quintava
