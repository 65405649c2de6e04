#pragma once
// The crash hook, installed first thing at start-up. Every fatal failure of the process passes
// through it on the failing thread before it takes its normal course: a fatal failure of the
// program (`fatal`, which then exits with 101), an uncaught exception or `fatal_error`
// (std::terminate), and a fatal signal (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT). The hook writes
// last-crash.txt and then hands the failure to the hook that was installed before it, which ends
// the process as it would have without this one.
//
// Only the first failure of a process is written: a failure on another thread at the same moment
// waits until that report is whole and then takes its course, and the abort that follows a
// terminate does not replace the report of the exception. The report is made after the failure
// (its backtrace names the functions), which is not safe in every state of a crashed process: an
// alarm ends a report that hangs after 10 s, and the process still ends.
#include "services/crash_report.h"

namespace quintava {

// Installs the hook in front of the failure, terminate and signal handlers installed now. Once
// per process; later calls do nothing.
void install_crash_hook();

// Records the failure: writes last-crash.txt for the process's first failure (see above).
void crash_hook(const CrashFailure& failure);

}  // namespace quintava
