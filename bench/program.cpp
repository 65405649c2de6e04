// The idle program: how long quintava takes from its start to a page host that answers, and what it
// costs while it waits for the talk keys (no model loaded): resident memory and processor time
// over 10 s. Goals: under 30 MB and under 0.1 % of one core.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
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

// User and system processor time so far, in seconds.
double cpu_seconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  unsigned long long user = 0, system = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) user = std::stoull(field);
    if (i == 15) system = std::stoull(field);
  }
  return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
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
