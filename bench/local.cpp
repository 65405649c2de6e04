// Offline transcription against whisper.cpp's own command-line tool, built from the same source:
// the same generated model, the same speech recording and the same thread count. Like is compared
// with like: each run is a fresh process, ours (this program started again to transcribe once with
// `transcribe_model_file`) or the tool, timed from its start to its exit, so both pay for starting,
// loading the model and decoding. The two alternate (and swap order each round) so that both meet
// the same load on the machine; the figures are the ratios of the median times, wall and processor.
// The decoder's threads spin while they wait for each other, so run it on an otherwise idle
// machine. Needs espeak-ng, sox and the whisper-cli that `scripts/whisper-cache --cli` builds.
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
#include <iostream>
#include <string>
#include <vector>

#include "testing/speech_samples.h"
#include "testing/tiny_whisper_model.h"
#include "speech/local.h"

namespace {

namespace fs = std::filesystem;
constexpr int threads = 4;
constexpr const char* kTranscribeOnce = "--transcribe-once";

struct Fixture {
  fs::path folder, model, wav, raw, cli, self;
};

Fixture& fixture() {
  static Fixture f = [] {
    Fixture x;
    std::string tmpl = (fs::temp_directory_path() / "quintava-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    x.folder = tmpl;
    x.model = x.folder / "tiny.bin";
    quintava::testing::write_tiny_whisper_model(x.model);
    // One recording for both: the tool reads this 16-bit WAV, ours reads the same samples raw.
    const auto speech = quintava::testing::speech_samples(x.folder, "Please write this down, the meeting moves to Thursday.");
    x.wav = x.folder / "speech16.wav";
    x.raw = x.folder / "speech16.s16";
    const std::string convert = "sox '" + (x.folder / "speech.wav").string() + "' -r 16000 -c 1 -b 16 '" + x.wav.string() + "'";
    const std::string dump = "sox '" + x.wav.string() + "' -t raw '" + x.raw.string() + "'";
    if (speech.empty() || std::system(convert.c_str()) != 0 || std::system(dump.c_str()) != 0) std::abort();
    x.cli = QUINTAVA_WHISPER_CLI;
    x.self = fs::read_symlink("/proc/self/exe");
    return x;
  }();
  return f;
}

// The child side of our run: load the model and transcribe the raw 16-bit samples once.
int transcribe_once(const fs::path& model, const fs::path& raw) {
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

Run run_ours(const Fixture& f) {
  return run_process({f.self.string(), kTranscribeOnce, f.model.string(), f.raw.string()});
}

Run run_cli(const Fixture& f) {
  return run_process({f.cli.string(), "-m", f.model.string(), "-f", f.wav.string(), "-t", std::to_string(threads),
                      "-l", "en", "-bs", "1", "-bo", "1", "-nfa", "-ng"});
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

std::vector<double> ours_times, cli_times, ours_cpu, cli_cpu;

double ratio(const std::vector<double>& ours, const std::vector<double>& theirs) {
  return median(theirs) > 0 ? median(ours) / median(theirs) : 0.0;
}

// The benchmark's time is ours; the tool's median time and the ratios of the medians (wall time,
// and processor time, which a busy machine disturbs less) are counters.
void BM_fresh_process_transcribe_vs_whisper_cli(benchmark::State& state) {
  auto& f = fixture();
  bool ours_first = true;
  for (auto _ : state) {
    Run ours, cli;
    if (ours_first) {
      ours = run_ours(f);
      cli = run_cli(f);
    } else {
      cli = run_cli(f);
      ours = run_ours(f);
    }
    ours_first = !ours_first;
    if (ours.wall < 0 || cli.wall < 0) {
      state.SkipWithError("a transcription failed (whisper-cli is built by scripts/whisper-cache --cli)");
      break;
    }
    state.SetIterationTime(ours.wall);
    ours_times.push_back(ours.wall);
    cli_times.push_back(cli.wall);
    ours_cpu.push_back(ours.cpu);
    cli_cpu.push_back(cli.cpu);
  }
  state.counters["whisper_cli_ms"] = median(cli_times) * 1000.0;
  state.counters["ratio"] = ratio(ours_times, cli_times);
  state.counters["cpu_ratio"] = ratio(ours_cpu, cli_cpu);
}
BENCHMARK(BM_fresh_process_transcribe_vs_whisper_cli)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == kTranscribeOnce) return transcribe_once(argv[2], argv[3]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!ours_times.empty()) {
    std::cout << "fresh process, transcribe_model_file / whisper-cli median time ratio: "
              << ratio(ours_times, cli_times) << " (processor time: " << ratio(ours_cpu, cli_cpu) << ")\n";
  }
  fs::remove_all(fixture().folder);
  return 0;
}
