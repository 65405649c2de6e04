#pragma once
// What the desktop benchmarks share: the program (or another window program) as a child process on
// the benchmark's private X desktop, its windows read back from the X server, and what it and the
// processes below it (WebKit's web and network processes) cost in memory and processor time.
// The includer defines QUINTAVA_EXECUTABLE, the path of the program.
#include <fcntl.h>
#include <time.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "private_desktop.h"
#include "testing/wait.h"
#include "x_probe.h"

namespace quintava::desktop_bench {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Polls `done` every 2 ms (finer than the tests' wait, for the timings); false after `limit`.
inline bool poll_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

inline double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The one-minute load average, as /proc/loadavg gives it.
inline double load_average() {
  std::ifstream in("/proc/loadavg");
  double one = 0;
  in >> one;
  return one;
}

// Why the benchmark cannot run here; nothing when it can.
inline std::optional<std::string> cannot_run() {
  if (const auto& failed = testing::PrivateDesktop::get().failure()) return "no private desktop: " + *failed;
  if (!std::getenv("QUINTAVA_TEST_SOUND_SERVER"))
    return "no sound server: run it through scripts/desktop-servers";
  return std::nullopt;
}

// The program builds a run compares: this build's, and the one QUINTAVA_BASELINE names (another
// build of the program, for figures before and after a change side by side), each with its name.
inline std::vector<std::pair<std::string, std::string>> programs_compared() {
  std::vector<std::pair<std::string, std::string>> programs{{"program", QUINTAVA_EXECUTABLE}};
  if (const char* baseline = std::getenv("QUINTAVA_BASELINE"); baseline && *baseline)
    programs.emplace_back("baseline", baseline);
  return programs;
}

// Whether WebKit's sandbox can run here, as the program decides it (its helpers exist and the system
// gives it the namespaces it asks for).
inline bool sandbox_runs() {
  return ::access("/usr/bin/xdg-dbus-proxy", X_OK) == 0 &&
         std::system("/usr/bin/bwrap --unshare-all --die-with-parent --ro-bind / / true >/dev/null 2>&1") == 0;
}

// A program started with `argv` and private data folders under `root`, on the Linux desktop unless
// `platform` says otherwise; ended with SIGTERM (then SIGKILL) when this object goes.
class DesktopProgram {
 public:
  explicit DesktopProgram(const std::filesystem::path& root, std::vector<std::string> argv = {QUINTAVA_EXECUTABLE},
                          const std::string& platform = "linux") {
    std::filesystem::create_directories(root / "run");
    const std::string name = std::filesystem::path(argv.front()).filename().string();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
      ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
      ::setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
      ::setenv("QUINTAVA_PLATFORM", platform.c_str(), 1);
      ::dup2(::open((root / (name + ".out")).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
      ::dup2(::open((root / (name + ".err")).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
      std::vector<char*> args;
      for (auto& arg : argv) args.push_back(arg.data());
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
  }
  ~DesktopProgram() {
    ::kill(pid_, SIGTERM);
    const auto deadline = Clock::now() + 20s;
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (Clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
  }
  DesktopProgram(const DesktopProgram&) = delete;
  DesktopProgram& operator=(const DesktopProgram&) = delete;

  pid_t pid() const { return pid_; }
  bool running() const { return ::waitpid(pid_, nullptr, WNOHANG) == 0; }

 private:
  pid_t pid_ = -1;
};

// The shown top-level window of process `pid`, or None.
inline Window shown_window_of(const testing::XProbe& x, pid_t pid) {
  for (long window : x.numbers(x.root(), "_NET_CLIENT_LIST")) {
    const auto owner = x.numbers(static_cast<Window>(window), "_NET_WM_PID");
    if (!owner.empty() && owner[0] == pid && x.viewable(static_cast<Window>(window))) return static_cast<Window>(window);
  }
  return None;
}

// How many colours a sample grid of the window's picture holds (up to 64). An empty web view is one
// colour; the settings page, drawn, dozens.
inline int colours_in(const testing::XProbe& x, Window window) {
  const auto place = x.geometry(window);
  if (place.width <= 0 || place.height <= 0) return 0;
  XImage* image = XGetImage(x.display(), window, 0, 0, static_cast<unsigned>(place.width),
                            static_cast<unsigned>(place.height), AllPlanes, ZPixmap);
  if (!image) return 0;
  std::set<unsigned long> seen;
  for (int y = 0; y < place.height && seen.size() < 64; y += 6)
    for (int px = 0; px < place.width && seen.size() < 64; px += 6) seen.insert(XGetPixel(image, px, y) & 0xFFFFFF);
  XDestroyImage(image);
  return static_cast<int>(seen.size());
}

// The program and every process below it (the web, network and sandbox processes).
inline std::vector<pid_t> process_tree(pid_t top) {
  std::map<pid_t, pid_t> parent_of;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text;
    std::getline(stat, text);
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    parent_of[std::stoi(name)] = parent;
  }
  std::vector<pid_t> tree{top};
  for (std::size_t at = 0; at < tree.size(); ++at)
    for (const auto& [pid, parent] : parent_of)
      if (parent == tree[at]) tree.push_back(pid);
  return tree;
}

// Waits until the processes of an ended program are gone (its web processes end after it).
inline void wait_gone(const std::vector<pid_t>& tree) {
  testing::wait_until([&] {
    return std::none_of(tree.begin(), tree.end(),
                        [](pid_t pid) { return std::filesystem::exists("/proc/" + std::to_string(pid)); });
  }, 20s);
}

// A "Key:  N kB" line of a /proc file, in MB.
inline double proc_mb(const std::filesystem::path& file, const std::string& key) {
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key, 0) == 0) return std::stod(line.substr(key.size())) / 1024.0;
  return 0;
}

inline std::string process_name(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

inline bool is_web_process(pid_t pid) { return process_name(pid).rfind("WebKitWebProces", 0) == 0; }

// The processor time (user and system) a process has used so far, in ms.
inline double cpu_ms(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  double user = 0, system = 0;
  for (int n = 3; n <= 15 && rest >> field; ++n) {
    if (n == 14) user = std::stod(field);
    if (n == 15) system = std::stod(field);
  }
  return (user + system) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct Memory {
  double rss_mb = 0, pss_mb = 0, anon_mb = 0, program_rss_mb = 0, program_anon_mb = 0, web_rss_mb = 0, web_anon_mb = 0;
  int web_processes = 0, processes = 0;
};

inline Memory memory_of(pid_t program) {
  Memory memory;
  for (pid_t pid : process_tree(program)) {
    const std::filesystem::path proc = "/proc/" + std::to_string(pid);
    const double rss = proc_mb(proc / "status", "VmRSS:");
    const double anon = proc_mb(proc / "status", "RssAnon:");
    memory.rss_mb += rss;
    memory.anon_mb += anon;
    memory.pss_mb += proc_mb(proc / "smaps_rollup", "Pss:");
    ++memory.processes;
    if (pid == program) {
      memory.program_rss_mb = rss;
      memory.program_anon_mb = anon;
    }
    if (is_web_process(pid)) {
      ++memory.web_processes;
      memory.web_rss_mb += rss;
      memory.web_anon_mb += anon;
    }
  }
  return memory;
}

// What threads have cost, from the scheduler's counts of each (the clock ticks of /proc/PID/stat are
// 10 ms, too coarse for 0.1 % of a minute): processor time in seconds, and how often they were put
// on a processor, which counts their wake-ups.
struct Costs {
  double cpu_seconds = 0;
  double runs = 0;
  Costs& operator+=(const Costs& other) {
    cpu_seconds += other.cpu_seconds;
    runs += other.runs;
    return *this;
  }
};

// The costs so far of every thread of a program and the processes below it, by thread id, with
// the kind of process it runs in: the program, a web process or another (WebKit's network process,
// the sandbox's helpers).
enum class ProcessKind { program, web, other };
struct ThreadCount {
  ProcessKind kind = ProcessKind::other;
  std::string name;  // process/thread
  Costs costs;
};
// The threads' counts, and each process's whole processor time in seconds: the kernel adds the time
// of a thread that ended to its process's, so a thread that ran and ended in between (the sound
// server's client thread of one recording, a worker) still counts.
struct TreeSnapshot {
  std::map<pid_t, ThreadCount> threads;
  std::map<pid_t, std::pair<ProcessKind, double>> processes;
};

inline std::optional<double> process_cpu_seconds(pid_t pid) {
  clockid_t clock;
  timespec spent;
  if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &spent) != 0) return std::nullopt;
  return static_cast<double>(spent.tv_sec) + static_cast<double>(spent.tv_nsec) / 1e9;
}

inline std::string thread_name(const std::filesystem::path& task) {
  std::ifstream in(task / "comm");
  std::string name;
  std::getline(in, name);
  return name;
}

inline TreeSnapshot tree_snapshot(pid_t top) {
  TreeSnapshot snapshot;
  for (pid_t pid : process_tree(top)) {
    const ProcessKind kind = pid == top ? ProcessKind::program : is_web_process(pid) ? ProcessKind::web : ProcessKind::other;
    if (auto cpu = process_cpu_seconds(pid)) snapshot.processes[pid] = {kind, *cpu};
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
      std::ifstream schedstat(task.path() / "schedstat");
      unsigned long long on_cpu = 0, waiting = 0, runs = 0;
      if (schedstat >> on_cpu >> waiting >> runs)
        snapshot.threads[std::stoi(task.path().filename().string())] = {
            kind, process_name(pid) + "/" + thread_name(task.path()),
            {static_cast<double>(on_cpu) / 1e9, static_cast<double>(runs)}};
    }
  }
  return snapshot;
}

// What the tree spent between two snapshots, in all and by kind of process. Processor time is the
// processes' whole (a process that started in between counts whole); wake-ups are the threads'
// (one that ended in between is lost with its counts). `ended_threads_seconds`: the processor time
// of threads that ended in between, which the threads' own counts miss.
struct TreeCosts {
  Costs program, web, all;
  double ended_threads_seconds = 0;
};

// With QUINTAVA_BENCH_THREADS set, the threads that woke most are listed on standard error.
inline TreeCosts spent_between(const TreeSnapshot& before, const TreeSnapshot& after, double seconds = 0,
                               const std::string& label = "") {
  TreeCosts spent;
  std::vector<std::pair<double, std::string>> busiest;
  double threads_seconds = 0;
  for (const auto& [tid, now] : after.threads) {
    Costs delta = now.costs;
    if (auto earlier = before.threads.find(tid); earlier != before.threads.end()) {
      delta.cpu_seconds -= earlier->second.costs.cpu_seconds;
      delta.runs -= earlier->second.costs.runs;
    }
    spent.all.runs += delta.runs;
    threads_seconds += delta.cpu_seconds;
    if (seconds > 0 && delta.runs > 0) {
      char line[160];
      std::snprintf(line, sizeof line, "  %-44s %7.3f %% %8.1f/s", now.name.c_str(), delta.cpu_seconds / seconds * 100,
                    delta.runs / seconds);
      busiest.emplace_back(delta.runs, line);
    }
    if (now.kind == ProcessKind::program) spent.program.runs += delta.runs;
    if (now.kind == ProcessKind::web) spent.web.runs += delta.runs;
  }
  for (const auto& [pid, now] : after.processes) {
    const auto& [kind, cpu] = now;
    const auto earlier = before.processes.find(pid);
    const double delta = cpu - (earlier != before.processes.end() ? earlier->second.second : 0.0);
    spent.all.cpu_seconds += delta;
    if (kind == ProcessKind::program) spent.program.cpu_seconds += delta;
    if (kind == ProcessKind::web) spent.web.cpu_seconds += delta;
  }
  spent.ended_threads_seconds = std::max(0.0, spent.all.cpu_seconds - threads_seconds);
  if (std::getenv("QUINTAVA_BENCH_THREADS") && seconds > 0) {
    std::sort(busiest.rbegin(), busiest.rend());
    std::fprintf(stderr, "%s:\n", label.c_str());
    for (std::size_t i = 0; i < busiest.size() && i < 12; ++i) std::fprintf(stderr, "%s\n", busiest[i].second.c_str());
  }
  return spent;
}

// What a program costs while `wait` runs (usually a sleep): processor percent of one core and
// wake-ups per second, over the whole tree and its parts, under `name` in `counters`.
template <typename Counters>
void measure_while(Counters& counters, const std::string& name, pid_t top, const std::function<void()>& wait) {
  const TreeSnapshot before = tree_snapshot(top);
  const auto began = Clock::now();
  wait();
  const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
  const TreeCosts spent = spent_between(before, tree_snapshot(top), seconds, name);
  counters[name + "_cpu_pct"] = spent.all.cpu_seconds / seconds * 100.0;
  counters[name + "_wakeups_per_s"] = spent.all.runs / seconds;
  counters[name + "_program_cpu_pct"] = spent.program.cpu_seconds / seconds * 100.0;
  counters[name + "_program_wakeups_per_s"] = spent.program.runs / seconds;
  counters[name + "_web_cpu_pct"] = spent.web.cpu_seconds / seconds * 100.0;
  counters[name + "_web_wakeups_per_s"] = spent.web.runs / seconds;
}

}  // namespace quintava::desktop_bench
