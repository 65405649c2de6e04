// The idle program: how long quintava takes from its start to a page host that answers, and what it
// costs while it waits for the talk keys (no model loaded): resident memory and processor time
// over 10 s. Goals: under 30 MB and under 0.1 % of one core.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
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

// Processor time of the running threads so far, in seconds: the scheduler's nanosecond count of
// each thread (the clock ticks of /proc/PID/stat are 10 ms, too coarse for 0.1 % of 10 s).
double cpu_seconds(pid_t pid) {
  unsigned long long nanoseconds = 0;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream schedstat(task.path() / "schedstat");
    unsigned long long on_cpu = 0;
    if (schedstat >> on_cpu) nanoseconds += on_cpu;
  }
  return static_cast<double>(nanoseconds) / 1e9;
}

void BM_StartToPageHostAnswering(benchmark::State& state) {
  testing_support::TempDir root;
  testing::Installation installation{root.path()};
  for (auto _ : state) {
    testing::Program program(installation, "start");
    if (!program.wait_ready(30s)) state.SkipWithError("the program did not start");
    state.PauseTiming();
    program.signal(SIGTERM);
    program.wait_exit(20s);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_StartToPageHostAnswering)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

void BM_IdleForTenSeconds(benchmark::State& state) {
  testing_support::TempDir root;
  testing::Installation installation{root.path()};
  testing::Program program(installation, "idle");
  if (!program.wait_ready(30s)) return state.SkipWithError("the program did not start");
  std::this_thread::sleep_for(1s);  // past the start-up work
  double cpu = 0, rss = 0;
  for (auto _ : state) {
    const double before = cpu_seconds(program.pid());
    std::this_thread::sleep_for(10s);
    cpu = cpu_seconds(program.pid()) - before;
    rss = resident_mb(program.pid());
  }
  state.counters["cpu_percent"] = cpu / 10.0 * 100.0;
  state.counters["rss_mb"] = rss;
  program.signal(SIGTERM);
  program.wait_exit(20s);
}
BENCHMARK(BM_IdleForTenSeconds)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace quintava
