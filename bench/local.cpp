// Offline transcription against whisper.cpp's own command-line tool, built from the same source:
// the same generated model, the same speech recording and the same thread count. Like is compared
// with like: each run is a fresh process, ours (this program started again to transcribe once with
// `transcribe_model_file`) or the tool, timed from its start to its exit, so both pay for starting,
// loading the model and decoding. The two alternate (and swap order each round) so that both meet
// the same load on the machine; the figure is the ratio of the median times. The decoder's threads
// spin while they wait for each other, so run it on an otherwise idle machine. Needs espeak-ng, sox
// and the whisper-cli that scripts/bootstrap builds.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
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

// Seconds from starting the program to its exit (output discarded), or -1 when it failed.
double run_process(const std::vector<std::string>& args) {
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
  if (rc != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1.0;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double run_ours(const Fixture& f) {
  return run_process({f.self.string(), kTranscribeOnce, f.model.string(), f.raw.string()});
}

double run_cli(const Fixture& f) {
  return run_process({f.cli.string(), "-m", f.model.string(), "-f", f.wav.string(), "-t", std::to_string(threads),
                      "-l", "en", "-bs", "1", "-bo", "1", "-nfa", "-ng"});
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

std::vector<double> ours_times, cli_times;

// The benchmark's time is ours; the tool's median time and the ratio of the medians are counters.
void BM_fresh_process_transcribe_vs_whisper_cli(benchmark::State& state) {
  auto& f = fixture();
  bool ours_first = true;
  for (auto _ : state) {
    double ours = 0, cli = 0;
    if (ours_first) {
      ours = run_ours(f);
      cli = run_cli(f);
    } else {
      cli = run_cli(f);
      ours = run_ours(f);
    }
    ours_first = !ours_first;
    if (ours < 0 || cli < 0) {
      state.SkipWithError("a transcription failed (whisper-cli is built by scripts/bootstrap)");
      break;
    }
    state.SetIterationTime(ours);
    ours_times.push_back(ours);
    cli_times.push_back(cli);
  }
  state.counters["whisper_cli_ms"] = median(cli_times) * 1000.0;
  state.counters["ratio"] = median(cli_times) > 0 ? median(ours_times) / median(cli_times) : 0.0;
}
BENCHMARK(BM_fresh_process_transcribe_vs_whisper_cli)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == kTranscribeOnce) return transcribe_once(argv[2], argv[3]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!ours_times.empty() && median(cli_times) > 0) {
    std::cout << "fresh process, transcribe_model_file / whisper-cli median time ratio: "
              << median(ours_times) / median(cli_times) << "\n";
  }
  fs::remove_all(fixture().folder);
  return 0;
}
