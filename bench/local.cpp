// Offline transcription against whisper.cpp's own command-line tool, built from the same source:
// the same generated model, the same speech recording and the same thread count. Both timings
// cover loading the model and decoding (the tool's own "total time"), so the ratio of the medians
// shows what our wrapper adds. The decoder's threads spin while they wait for each other, so run
// it on an otherwise idle machine. Needs espeak-ng, sox and the whisper-cli that scripts/bootstrap
// builds.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <string>
#include <vector>

#include "testing/speech_samples.h"
#include "testing/tiny_whisper_model.h"
#include "speech/local.h"

namespace {

namespace fs = std::filesystem;
constexpr int threads = 4;

struct Fixture {
  fs::path folder, model, wav;
  std::vector<float> samples;
  fs::path cli;
};

Fixture& fixture() {
  static Fixture f = [] {
    Fixture x;
    std::string tmpl = (fs::temp_directory_path() / "quintava-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    x.folder = tmpl;
    x.model = x.folder / "tiny.bin";
    quintava::testing::write_tiny_whisper_model(x.model);
    // One recording for both: the tool reads this 16-bit WAV, we read the same samples as floats.
    const auto speech = quintava::testing::speech_samples(x.folder, "Please write this down, the meeting moves to Thursday.");
    x.wav = x.folder / "speech16.wav";
    const std::string convert = "sox '" + (x.folder / "speech.wav").string() + "' -r 16000 -c 1 -b 16 '" + x.wav.string() + "'";
    if (speech.empty() || std::system(convert.c_str()) != 0) std::abort();
    const auto raw = x.folder / "speech16.s16";
    const std::string dump = "sox '" + x.wav.string() + "' -t raw '" + raw.string() + "'";
    if (std::system(dump.c_str()) != 0) std::abort();
    std::ifstream in(raw, std::ios::binary);
    std::int16_t s;
    while (in.read(reinterpret_cast<char*>(&s), sizeof s)) x.samples.push_back(static_cast<float>(s) / 32768.0f);
    x.cli = QUINTAVA_WHISPER_CLI;
    return x;
  }();
  return f;
}

// The tool's own measurement, from the start of loading to the end of decoding.
double cli_total_seconds(const std::string& log) {
  static const std::regex total(R"(total time =\s*([0-9.]+) ms)");
  std::smatch m;
  return std::regex_search(log, m, total) ? std::stod(m[1]) / 1000.0 : -1.0;
}

double run_ours(const Fixture& f) {
  quintava::clear_local_model_cache();
  const auto start = std::chrono::steady_clock::now();
  auto result = quintava::transcribe_model_file(f.model, "bench", f.samples, "en", {}, threads);
  if (!result.ok()) return -1.0;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double run_cli(const Fixture& f) {
  const auto log = f.folder / "cli.log";
  const std::string command = "'" + f.cli.string() + "' -m '" + f.model.string() + "' -f '" + f.wav.string() +
                              "' -t " + std::to_string(threads) + " -l en -bs 1 -bo 1 -nfa -ng >/dev/null 2>'" +
                              log.string() + "'";
  if (std::system(command.c_str()) != 0) return -1.0;
  std::ifstream in(log);
  return cli_total_seconds(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

std::vector<double> ours_times, cli_times;

// The two runs alternate, so that both meet the same load on the machine; the benchmark's time is
// ours, the tool's time is a counter.
void BM_transcribe_local_vs_whisper_cli(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    const double ours = run_ours(f);
    const double cli = run_cli(f);
    if (ours < 0 || cli < 0) {
      state.SkipWithError("a transcription failed (whisper-cli is built by scripts/bootstrap)");
      break;
    }
    state.SetIterationTime(ours);
    ours_times.push_back(ours);
    cli_times.push_back(cli);
  }
  state.counters["whisper_cli_ms"] = median(cli_times) * 1000.0;
  state.counters["ratio"] = median(ours_times) / median(cli_times);
}
BENCHMARK(BM_transcribe_local_vs_whisper_cli)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!ours_times.empty() && median(cli_times) > 0)
    std::cout << "transcribe_local / whisper-cli median time ratio: " << median(ours_times) / median(cli_times)
              << "\n";
  fs::remove_all(fixture().folder);
  return 0;
}
