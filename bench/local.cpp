// Offline transcription against whisper.cpp's own command-line tool, built from the same source
// three ways (scripts/whisper-cache --cli): "stock" as this program's whisper.cpp was built before
// (static, for any x86-64 processor with AVX2) and run as it ran then (without flash attention, the
// figure to beat), "native" for this machine's processor, and on the program's own libraries. The
// same generated model (random weights at the width and depth of whisper's "tiny" and "base"
// models), the same speech recording and the same thread count (1 and 4). Like is compared with
// like: each run is a fresh process, ours (this program started again to transcribe once with
// `transcribe_model_file`) or the tool, timed from its start to its exit, so all pay for starting,
// loading the model and decoding. They take turns (first in turn each round) so that all meet the
// same load on the machine; the figures are the median times, wall and processor, and their ratios,
// with the start of a process of ours that does nothing beside them.
// The decoder's threads spin while they wait for each other, so run it on an otherwise idle
// machine. Needs espeak-ng and sox.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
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
#include <iostream>
#include <string>
#include <vector>

#include "testing/speech_samples.h"
#include "testing/tiny_whisper_model.h"
#include "speech/local.h"

namespace {

namespace fs = std::filesystem;
constexpr const char* kTranscribeOnce = "--transcribe-once";
constexpr const char* kStartOnly = "--start-only";

struct Fixture {
  fs::path folder, tiny, base, wav, raw, self;
};

Fixture& fixture() {
  static Fixture f = [] {
    Fixture x;
    std::string tmpl = (fs::temp_directory_path() / "quintava-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    x.folder = tmpl;
    x.tiny = x.folder / "tiny.bin";
    x.base = x.folder / "base.bin";
    using quintava::testing::WhisperSize;
    if (!quintava::testing::write_tiny_whisper_model(x.tiny, 7, WhisperSize::tiny()) ||
        !quintava::testing::write_tiny_whisper_model(x.base, 7, WhisperSize::base()))
      std::abort();
    // One recording for all: the tool reads this 16-bit WAV, ours reads the same samples raw.
    const auto speech = quintava::testing::speech_samples(x.folder, "Please write this down, the meeting moves to Thursday.");
    x.wav = x.folder / "speech16.wav";
    x.raw = x.folder / "speech16.s16";
    const std::string convert = "sox '" + (x.folder / "speech.wav").string() + "' -r 16000 -c 1 -b 16 '" + x.wav.string() + "'";
    const std::string dump = "sox '" + x.wav.string() + "' -t raw '" + x.raw.string() + "'";
    if (speech.empty() || std::system(convert.c_str()) != 0 || std::system(dump.c_str()) != 0) std::abort();
    x.self = fs::read_symlink("/proc/self/exe");
    return x;
  }();
  return f;
}

// The child side of our run: load the model and transcribe the raw 16-bit samples once.
int transcribe_once(const fs::path& model, const fs::path& raw, int threads) {
  std::vector<float> samples;
  std::ifstream in(raw, std::ios::binary);
  std::int16_t s;
  while (in.read(reinterpret_cast<char*>(&s), sizeof s)) samples.push_back(static_cast<float>(s) / 32768.0f);
  auto result = quintava::transcribe_model_file(model, "bench", samples, "en", {}, threads);
  return result.ok() ? 0 : 1;
}

struct Run {
  double wall = -1.0;  // seconds from starting the program to its exit; -1 when it failed
  double cpu = -1.0;   // its user and system time, all threads
};

// Runs a program to its end with its output discarded.
Run run_process(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage usage{};
  if (rc != 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
          seconds(usage.ru_utime) + seconds(usage.ru_stime)};
}

// The contenders: ours, and whisper-cli built three ways. Each answers its command line for a model
// and a thread count.
struct Contender {
  std::string name;
  std::function<std::vector<std::string>(const fs::path& model, int threads)> command;
};

std::vector<Contender> contenders() {
  const Fixture& f = fixture();
  auto cli = [&f](std::string path, std::vector<std::string> extra) {
    return [&f, path, extra](const fs::path& model, int threads) {
      std::vector<std::string> args{path, "-m", model.string(), "-f", f.wav.string(), "-t", std::to_string(threads),
                                    "-l", "en", "-bs", "1", "-bo", "1", "-ng"};
      args.insert(args.end(), extra.begin(), extra.end());
      return args;
    };
  };
  return {
      {"ours", [&f](const fs::path& model, int threads) {
         return std::vector<std::string>{f.self.string(), kTranscribeOnce, model.string(), f.raw.string(),
                                         std::to_string(threads)};
       }},
      {"cli", cli(QUINTAVA_WHISPER_CLI, {})},
      {"native", cli(QUINTAVA_WHISPER_CLI "-native", {})},
      {"stock", cli(QUINTAVA_WHISPER_CLI "-stock", {})},
      {"stock_nofa", cli(QUINTAVA_WHISPER_CLI "-stock", {"-nfa"})},
  };
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

// Model size (0: tiny, 1: base) and thread count. The benchmark's time is ours; every contender's
// median wall and processor time, and ours over each of theirs, are counters.
void BM_TranscribeVsWhisperCli(benchmark::State& state) {
  const Fixture& f = fixture();
  const fs::path& model = state.range(0) ? f.base : f.tiny;
  const int threads = static_cast<int>(state.range(1));
  const auto runs = contenders();
  std::map<std::string, std::vector<double>> wall, cpu;
  std::size_t round = 0;
  for (auto _ : state) {
    for (std::size_t turn = 0; turn < runs.size(); ++turn) {
      const Contender& c = runs[(turn + round) % runs.size()];
      const Run run = run_process(c.command(model, threads));
      if (run.wall < 0)
        return state.SkipWithError((c.name + " failed (the tools are built by scripts/whisper-cache --cli)").c_str());
      if (c.name == "ours") state.SetIterationTime(run.wall);
      wall[c.name].push_back(run.wall);
      cpu[c.name].push_back(run.cpu);
    }
    ++round;
  }
  // What the start of a process of ours costs (it links the whole program), apart.
  std::vector<double> starts;
  for (int i = 0; i < 7; ++i) starts.push_back(run_process({f.self.string(), kStartOnly}).wall);
  state.counters["ours_start_ms"] = median(starts) * 1000.0;
  for (const auto& c : runs) {
    state.counters[c.name + "_ms"] = median(wall[c.name]) * 1000.0;
    state.counters[c.name + "_cpu_s"] = median(cpu[c.name]);
    if (c.name != "ours") state.counters["ours_over_" + c.name] = median(wall["ours"]) / median(wall[c.name]);
  }
  std::ifstream load("/proc/loadavg");
  double one = 0;
  load >> one;
  state.counters["load_1min"] = one;
}
BENCHMARK(BM_TranscribeVsWhisperCli)
    ->ArgsProduct({{0, 1}, {1, 4}})
    ->ArgNames({"base", "threads"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(7);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == kStartOnly) return 0;
  if (argc == 5 && std::string(argv[1]) == kTranscribeOnce) return transcribe_once(argv[2], argv[3], std::atoi(argv[4]));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(fixture().folder);
  return 0;
}
