/*
 * Runs against the real machine: one test starts a thread with a requested stack size and name and
 * reads both back from inside it, the other bounds the physical core count by the logical one.
 */
#include "platform/machine/posix_processor.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <thread>

namespace quintava::platform {
namespace {

TEST(PosixProcessorTest, TheThreadHasTheAskedStackAndNameAndEndsBeforeTheAnswer) {
  PosixProcessor processor;
  std::size_t stack = 0;
  char name[16] = {};
  std::thread::id caller = std::this_thread::get_id(), runner;

  auto failed = processor.run_thread_and_wait(8 * 1024 * 1024, "gen-app-context-long-name", [&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    pthread_getname_np(pthread_self(), name, sizeof name);
    runner = std::this_thread::get_id();
  });

  // The thread's writes to the captured locals are read without a lock, which relies on the call
  // returning after the thread has ended.
  EXPECT_EQ(failed, std::nullopt);
  EXPECT_GE(stack, 8u * 1024 * 1024);
  // Linux keeps 15 characters of a thread name plus the terminator, so the 25 asked for come back
  // cut.
  EXPECT_STREQ(name, "gen-app-context");
  EXPECT_NE(runner, caller);
}

TEST(PosixProcessorTest, CoresAreCountedOncePerCore) {
  auto cores = PosixProcessor().physical_core_count();
  ASSERT_TRUE(cores.has_value());  // Linux names the siblings of every processor
  EXPECT_GE(*cores, 1u);
  EXPECT_LE(*cores, std::thread::hardware_concurrency());
}

}  // namespace
}  // namespace quintava::platform
