#pragma once
// Fatal failures: a failure the program cannot go on from (a start-up step that failed, a thread
// that could not be started). Each one passes through the process's failure hook, whose default
// writes it to standard error, and then ends the process with exit code 101. A later hook (the
// crash report) takes the one installed before it and calls it after its own work.
#include <functional>
#include <source_location>
#include <string>

namespace quintava {

inline constexpr int kFatalExitCode = 101;

struct Failure {
  std::string message;
  std::source_location location;
};

using FailureHook = std::function<void(const Failure&)>;

// Installs `hook` and answers the hook it replaces.
FailureHook replace_failure_hook(FailureHook hook);

// The hook installed at process start: "fatal error at FILE:LINE:COLUMN:", a line break, the
// message and a line break, on standard error.
void report_failure_to_stderr(const Failure& failure);

// Runs the failure hook with the failure, then ends the process at once with kFatalExitCode:
// no destructor and no exit handler of the program runs.
[[noreturn]] void fatal(std::string message, std::source_location where = std::source_location::current());

// Starts `body` on a new detached thread; a thread that cannot be started is fatal
// ("failed to spawn thread: " and the system's error).
void spawn_detached(std::function<void()> body, std::source_location where = std::source_location::current());

}  // namespace quintava
