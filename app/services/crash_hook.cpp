#include "services/crash_hook.h"

#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <typeinfo>

#include <boost/core/demangle.hpp>
#include <cxxabi.h>

#include "base/fatal.h"
#include "common/fatal.h"

namespace quintava {
namespace {

// How long a report may take before the process is ended anyway. Writing one takes well under a
// second of processor time (most of it reading the debug information for the backtrace), but on a
// loaded machine that second can stretch past ten; a report that hangs never ends.
constexpr unsigned kReportPatienceSeconds = 60;

enum ReportState : int { kNoReport, kWriting, kWritten };
std::atomic<int> report_state{kNoReport};
std::atomic<pthread_t> report_writer{};

constexpr std::array<int, 5> kFatalSignals{SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
std::array<struct sigaction, NSIG> previous_actions{};
std::terminate_handler previous_terminate = nullptr;

// Waits while another thread writes the report, at most the patience.
void wait_for_report() {
  const timespec step{0, 10'000'000};
  for (unsigned waited = 0; waited < kReportPatienceSeconds * 100 && report_state.load() == kWriting; ++waited)
    ::nanosleep(&step, nullptr);
}

SourcePlace place_of(const std::source_location& where) {
  return {where.file_name(), static_cast<std::uint32_t>(where.line()), static_cast<std::uint32_t>(where.column())};
}

CrashFailure failure_of_current_exception() {
  const std::exception_ptr current = std::current_exception();
  if (!current) return {std::nullopt, "terminate called without an active exception"};
  const std::type_info* type = abi::__cxa_current_exception_type();
  const std::string type_name = type ? boost::core::demangle(type->name()) : "unknown";
  try {
    std::rethrow_exception(current);
  } catch (const FatalError& e) {
    return {place_of(e.where()), e.what()};
  } catch (const std::exception& e) {
    return {std::nullopt, "uncaught exception of type " + type_name + ": " + e.what()};
  } catch (...) {
    return {std::nullopt, "uncaught exception of type " + type_name};
  }
}

[[noreturn]] void on_terminate() {
  crash_hook(failure_of_current_exception());
  if (previous_terminate) previous_terminate();
  std::abort();
}

std::string signal_message(int signal) {
  switch (signal) {
    case SIGSEGV: return "SIGSEGV: invalid memory reference";
    case SIGBUS: return "SIGBUS: bus error";
    case SIGILL: return "SIGILL: illegal instruction";
    case SIGFPE: return "SIGFPE: arithmetic exception";
    case SIGABRT: return "SIGABRT: aborted";
    default: return "signal " + std::to_string(signal);
  }
}

// Hands the signal to the action installed before the hook, which then stays installed: a fault
// that repeats when the handler returns goes to it directly.
void pass_on(int signal, siginfo_t* info, void* context) {
  const struct sigaction& previous = previous_actions[signal];
  ::sigaction(signal, &previous, nullptr);
  if (previous.sa_flags & SA_SIGINFO) {
    if (previous.sa_sigaction) previous.sa_sigaction(signal, info, context);
    return;
  }
  if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
    previous.sa_handler(signal);
    return;
  }
  // The default action: delivered once this handler returns (the signal is blocked until then),
  // or, for a fault, when the faulting instruction runs again.
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

void on_signal(int signal, siginfo_t* info, void* context) {
  crash_hook({std::nullopt, signal_message(signal)});
  pass_on(signal, info, context);
}

// A stack for the signal handlers of the installing thread, so a stack overflow there is reported.
void use_alternate_stack() {
  constexpr std::size_t size = 256 * 1024;
  static auto* memory = new char[size];
  stack_t stack{};
  stack.ss_sp = memory;
  stack.ss_size = size;
  ::sigaltstack(&stack, nullptr);
}

void install_signal_handlers() {
  use_alternate_stack();
  for (int signal : kFatalSignals) {
    struct sigaction action {};
    action.sa_sigaction = on_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, &previous_actions[signal]);
  }
}

}  // namespace

void crash_hook(const CrashFailure& failure) {
  int state = kNoReport;
  if (report_state.compare_exchange_strong(state, kWriting)) {
    report_writer.store(::pthread_self());
    // A report that hangs (a lock that the crashed code held) must not keep the process alive.
    ::alarm(kReportPatienceSeconds);
    write_crash_file(failure);
    ::alarm(0);
    report_state.store(kWritten);
    return;
  }
  if (state == kWriting && !::pthread_equal(report_writer.load(), ::pthread_self())) wait_for_report();
}

void install_crash_hook() {
  static std::once_flag once;
  std::call_once(once, [] {
    auto previous = std::make_shared<FailureHook>();
    *previous = replace_failure_hook([previous](const Failure& failure) {
      crash_hook({place_of(failure.location), failure.message});
      if (*previous) (*previous)(failure);
    });
    previous_terminate = std::set_terminate(on_terminate);
    // The speech library's own terminate handler, which the hook hands on to, attaches a debugger
    // (gdb, where one is installed) to print the process's stack: the report already has it, and
    // two threads failing at once left the process waiting on that debugger for ever.
    ::setenv("GGML_NO_BACKTRACE", "1", 0);
    install_signal_handlers();
  });
}

}  // namespace quintava
