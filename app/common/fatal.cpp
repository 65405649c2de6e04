/*
 * Keeps one process-wide failure hook behind a mutex; a fatal failure copies it, runs it, flushes
 * stdio and exits, and a thread that cannot start ends the same way.
 */
#include "common/fatal.h"

#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace quintava {
namespace {

std::mutex hook_lock;

// Call with hook_lock held: the reference is to the shared hook itself.
FailureHook& installed_hook() {
  static FailureHook hook = report_failure_to_stderr;
  return hook;
}

}  // namespace

FailureHook replace_failure_hook(FailureHook hook) {
  std::lock_guard guard(hook_lock);
  return std::exchange(installed_hook(), std::move(hook));
}

void report_failure_to_stderr(const Failure& failure) {
  std::fprintf(stderr, "fatal error at %s:%u:%u:\n%s\n", failure.location.file_name(),
               static_cast<unsigned>(failure.location.line()), static_cast<unsigned>(failure.location.column()),
               failure.message.c_str());
  std::fflush(stderr);
}

void fatal(std::string message, std::source_location where) {
  FailureHook hook;
  {
    // Copied so that the hook runs unlocked: one that calls replace_failure_hook would otherwise
    // lock hook_lock twice on the same thread.
    std::lock_guard guard(hook_lock);
    hook = installed_hook();
  }
  if (hook) hook(Failure{std::move(message), where});
  // _exit does not flush stdio, so buffered output of the open streams would be lost without this.
  std::fflush(nullptr);
  ::_exit(kFatalExitCode);
}

void spawn_detached(std::function<void()> body, std::source_location where) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error& e) {
    // Passing `where` on makes the report name the caller of spawn_detached, not this line.
    fatal(std::string("failed to spawn thread: ") + e.what(), where);
  }
}

}  // namespace quintava
