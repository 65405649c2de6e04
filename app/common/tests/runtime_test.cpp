/*
 * Checks the hand-over between coroutine tasks and worker threads: run_blocking, sleep_for and,
 * directly, BlockingPool. The io_context tests queue their coroutines first and then drive them
 * with tasks.run() on the test's own thread, so the locals captured by reference are checked after
 * the coroutines have ended. The stop test uses a thread pool and futures instead. The
 * BlockingPool tests hold the workers at a gate or wait until they are idle, so that the outcome
 * does not hang on timing.
 */
#include "common/runtime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "testing/wait.h"

namespace quintava {
namespace {

// Without a default constructor, run_blocking has to carry the job's result without first making
// an empty one.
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
  // Both ids start as the id of no thread, so this also fails when neither lambda ran.
  EXPECT_NE(work_thread, task_thread);
  EXPECT_EQ(resumed_thread, task_thread);
}

TEST(RuntimeTest, BlockingWorkMayOwnWhatItUses) {
  // Strings long enough to live on the heap: a job whose captures were destroyed twice fails here.
  boost::asio::io_context tasks;
  std::size_t total = 0;
  boost::asio::co_spawn(
      tasks,
      [&]() -> Task<void> {
        std::vector<std::string> texts(3, std::string(100, 'x'));
        auto job = [texts = std::move(texts)]() mutable {
          // Moved out here, the strings are freed when the job returns, not with the closure. The
          // job gives 3 * 100 = 300; the second one adds 100.
          auto taken = std::move(texts);
          return taken.size() * taken[0].size();
        };
        total = co_await run_blocking(std::move(job));
        auto side_effect = [text = std::string(100, 'y'), &total] { total += text.size(); };
        co_await run_blocking(std::move(side_effect));
      },
      boost::asio::detached);
  tasks.run();
  EXPECT_EQ(total, 400u);
}

TEST(RuntimeTest, AnExceptionInBlockingWorkReachesTheTask) {
  boost::asio::io_context tasks;
  std::string caught;
  boost::asio::co_spawn(
      tasks,
      [&]() -> Task<void> {
        try {
          // Without the declared int the lambda would return void; this way a job that owes a
          // value ends without one.
          co_await run_blocking([]() -> int { throw std::runtime_error("disk gone"); });
        } catch (const std::runtime_error& e) {
          caught = e.what();
        }
      },
      boost::asio::detached);
  tasks.run();
  // An exception that escaped the task would be dropped by detached, leaving this string empty.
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
          // This must suspend the task: if it held the thread, each task would end before the next
          // began and most_waiting would stay at 1.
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

TEST(RuntimeTest, AStopRequestEndsAWaitWhereItStands) {
  // The waits run on a pool of several threads while the stops come from this one.
  boost::asio::thread_pool tasks(4);
  // The future gives true when the whole duration passed and false when a stop ended the wait.
  auto wait = [&](std::chrono::milliseconds duration, std::stop_token stop) {
    return boost::asio::co_spawn(tasks, sleep_for(duration, std::move(stop)), boost::asio::use_future);
  };

  EXPECT_TRUE(wait(std::chrono::milliseconds(1), {}).get());
  // Unlike the empty token above, this one has a live source, so a stop is possible but never
  // comes.
  std::stop_source never;
  EXPECT_TRUE(wait(std::chrono::milliseconds(1), never.get_token()).get());
  std::stop_source early;
  early.request_stop();
  EXPECT_FALSE(wait(std::chrono::hours(1), early.get_token()).get());

  // The stop may come before the wait has begun or during it; yielding on odd rounds varies which.
  // A missed stop would leave get() waiting for the hour.
  for (int i = 0; i < 20; ++i) {
    std::stop_source source;
    auto waited = wait(std::chrono::hours(1), source.get_token());
    if (i % 2) std::this_thread::yield();
    source.request_stop();
    EXPECT_FALSE(waited.get());
  }
  tasks.join();
}

TEST(BlockingPoolTest, AJobWakesTheThreadThatBecameIdleLast) {
  // A pool that woke the thread idle the longest would run these jobs on its threads in turn.
  BlockingPool pool(4);
  auto all_idle = [&] { return pool.idle() == pool.threads(); };
  auto run_one = [&] {
    std::promise<std::thread::id> ran;
    auto thread = ran.get_future();
    pool.post([&ran] { ran.set_value(std::this_thread::get_id()); });
    const auto id = thread.get();
    // The future is ready while the job is still ending. Without this wait the next job could find
    // its thread busy and go to another, and the promise could be destroyed while in use.
    EXPECT_TRUE(testing::wait_until(all_idle));
    return id;
  };
  ASSERT_TRUE(testing::wait_until(all_idle));
  const auto first = run_one();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(run_one(), first) << "job " << i + 1;
}

TEST(BlockingPoolTest, JobsBeyondTheThreadsStartInTheOrderPosted) {
  BlockingPool pool(1);
  std::promise<void> go;
  std::shared_future<void> gate = go.get_future().share();
  // Holds the only thread, so that all ten jobs are queued before the first can start.
  pool.post([gate] { gate.wait(); });
  std::mutex lock;
  std::vector<int> order;
  std::promise<void> last;
  for (int i = 0; i < 10; ++i) {
    pool.post([&, i] {
      std::lock_guard guard(lock);
      order.push_back(i);
      if (i == 9) last.set_value();
    });
  }
  go.set_value();
  last.get_future().wait();
  // Job 9 signals while it holds the lock, so taking it here also waits until that job is done
  // with these locals.
  std::lock_guard guard(lock);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST(BlockingPoolTest, ABoundedPoolTakesAsManyJobsAsItsThreadsAndWaitingPlaces) {
  BlockingPool pool(2);
  // A thread not yet idle could not take a job at once, and the count below relies on both doing
  // so.
  ASSERT_TRUE(testing::wait_until([&] { return pool.idle() == pool.threads(); }));
  std::promise<void> go;
  std::shared_future<void> gate = go.get_future().share();
  std::atomic<int> ran = 0;
  std::atomic<int> on_its_threads = 0;
  int taken = 0;
  for (int i = 0; i < 6; ++i) {
    auto job = [&, gate] {
      if (pool.runs_here()) ++on_its_threads;
      gate.wait();
      ++ran;
    };
    // With the gate shut, 2 jobs run and 3 wait, so the sixth is refused.
    if (pool.try_post(job, 3)) ++taken;
  }
  EXPECT_EQ(taken, 5) << "two running, three waiting";
  EXPECT_FALSE(pool.runs_here());
  go.set_value();
  // The jobs count themselves before the threads turn idle again; the last check needs both.
  EXPECT_TRUE(testing::wait_until([&] { return ran == 5 && pool.idle() == pool.threads(); }));
  EXPECT_EQ(on_its_threads, 5);
  auto again = [] {};
  EXPECT_TRUE(pool.try_post(again, 0)) << "an idle thread takes a job without a waiting place";
}

}  // namespace
}  // namespace quintava
