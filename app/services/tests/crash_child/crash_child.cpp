// The program that the crash-hook tests run as a child process: it installs the crash hook (after
// a hook of its own where the test asks for one) and then fails in the way its argument names.
#include <signal.h>
#include <unistd.h>

#include <barrier>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "base/fatal.h"
#include "common/fatal.h"
#include "services/crash_hook.h"

namespace {

using namespace quintava;

constexpr std::string_view kPreviousHandlerRan = "the previous signal handler ran\n";

void previous_handler(int signal) {
  (void)!::write(2, kPreviousHandlerRan.data(), kPreviousHandlerRan.size());
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

__attribute__((noinline)) void fail_by_abort() { std::abort(); }

// An address in the unmapped first page, read at run time, so the compiler cannot see the write
// go nowhere (and the undefined-behaviour checker does not stop it first as a null write).
volatile std::uintptr_t nowhere = 16;

__attribute__((noinline)) void fail_by_bad_write() { *reinterpret_cast<volatile int*>(nowhere) = 1; }

// Recursion that ends only when the stack does (the depth is read at run time): the fault is
// handled on the alternate stack.
volatile int deepest = 1 << 30;

__attribute__((noinline)) int overflow_the_stack(int depth) {
  volatile char frame[256];
  frame[0] = static_cast<char>(depth);
  if (depth == deepest) return frame[0];
  return overflow_the_stack(depth + 1) + frame[0];
}

__attribute__((noinline)) void throw_in_a_thread() { throw std::runtime_error("boom in a thread"); }

__attribute__((noinline)) void fail_in_a_thread() { std::thread(throw_in_a_thread).join(); }

__attribute__((noinline)) void fail_in_two_threads() {
  std::barrier together(2);
  auto fail = [&together] {
    together.arrive_and_wait();
    throw std::logic_error("one of two");
  };
  std::thread first(fail), second(fail);
  first.join();
  second.join();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string_view mode = argv[1];
  if (mode == "segfault-after-handler") ::signal(SIGSEGV, previous_handler);
  install_crash_hook();
  if (mode == "abort") fail_by_abort();
  if (mode == "segfault" || mode == "segfault-after-handler") fail_by_bad_write();
  if (mode == "stack-overflow") (void)overflow_the_stack(0);
  if (mode == "thread-exception") fail_in_a_thread();
  if (mode == "two-threads") fail_in_two_threads();
  if (mode == "fatal-error") fatal_error("the generator failed\nsecond line");
  if (mode == "fatal") fatal("error while running Quintava: no window");
  return 3;
}
