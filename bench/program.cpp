// The idle program: how long quintava takes from its start to a page host that answers, and what it
// costs while it waits for the talk keys (no model loaded): resident memory, processor time and
// wake-ups of its threads over 60 s. Goals: under 30 MB, under 0.1 % of one core and under one
// wake-up a second.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "testing/quintava_process.h"

namespace quintava {
namespace {

using namespace std::chrono_literals;

// Resident memory in MB, from /proc.
double resident_mb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

// From the scheduler's counts of each thread: its processor time in nanoseconds (the clock ticks of
// /proc/PID/stat are 10 ms, too coarse for 0.1 % of a minute) and how often it was put on a
// processor, which counts its wake-ups.
struct ThreadCosts {
  double cpu_seconds = 0;
  double runs = 0;
};

// What the running threads have cost so far.
ThreadCosts thread_costs(pid_t pid) {
  ThreadCosts costs;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream schedstat(task.path() / "schedstat");
    unsigned long long on_cpu = 0, waiting = 0, runs = 0;
    if (schedstat >> on_cpu >> waiting >> runs) {
      costs.cpu_seconds += static_cast<double>(on_cpu) / 1e9;
      costs.runs += static_cast<double>(runs);
    }
  }
  return costs;
}

// The start of this build's program (argument 0) and, beside it, of another build's (argument 1: the
// program that QUINTAVA_BASELINE names, such as a build of an earlier commit), taken in
// turns so that both meet the same load.
void BM_StartToPageHostAnswering(benchmark::State& state) {
  const char* baseline = std::getenv("QUINTAVA_BASELINE");
  if (state.range(0) == 1 && !baseline) return state.SkipWithError("QUINTAVA_BASELINE is not set");
  const std::string executable = state.range(0) == 1 ? baseline : QUINTAVA_EXECUTABLE;
  const std::string other = state.range(0) == 1 ? QUINTAVA_EXECUTABLE : (baseline ? baseline : "");
  testing_support::TempDir root;
  testing::Installation installation{root.path()};
  for (auto _ : state) {
    testing::Program program(installation, "start", {}, executable);
    if (!program.wait_ready(30s)) state.SkipWithError("the program did not start");
    state.PauseTiming();
    program.signal(SIGTERM);
    program.wait_exit(20s);
    if (!other.empty()) {  // the other one's start, untimed, so the two alternate
      testing::Program turn(installation, "turn", {}, other);
      turn.wait_ready(30s);
      turn.signal(SIGTERM);
      turn.wait_exit(20s);
    }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_StartToPageHostAnswering)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

void BM_IdleForAMinute(benchmark::State& state) {
  testing_support::TempDir root;
  testing::Installation installation{root.path()};
  testing::Program program(installation, "idle");
  if (!program.wait_ready(30s)) return state.SkipWithError("the program did not start");
  std::this_thread::sleep_for(1s);  // past the start-up work
  constexpr double kSeconds = 60;
  ThreadCosts spent;
  double rss = 0;
  for (auto _ : state) {
    const ThreadCosts before = thread_costs(program.pid());
    std::this_thread::sleep_for(std::chrono::duration<double>(kSeconds));
    const ThreadCosts after = thread_costs(program.pid());
    spent = {after.cpu_seconds - before.cpu_seconds, after.runs - before.runs};
    rss = resident_mb(program.pid());
  }
  state.counters["cpu_percent"] = spent.cpu_seconds / kSeconds * 100.0;
  state.counters["wakeups_per_s"] = spent.runs / kSeconds;
  state.counters["rss_mb"] = rss;
  program.signal(SIGTERM);
  program.wait_exit(20s);
}
BENCHMARK(BM_IdleForAMinute)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace quintava
