// Offline transcription against whisper.cpp's own command-line tool, built from the same source:
// the same generated model, the same speech recording and the same thread count. Both timings
// cover loading the model and decoding (the tool's own "total time"), so the ratio shows what our
// wrapper adds. Needs espeak-ng, sox and the whisper-cli that scripts/bootstrap builds.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <string>
#include <vector>

#include "../app/tests/speech_samples.h"
#include "../app/tests/tiny_whisper_model.h"
#include "local.h"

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

double ours_total = 0, cli_total = 0;
std::int64_t ours_runs = 0, cli_runs = 0;

void BM_transcribe_local(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    quintava::clear_local_model_cache();
    const auto start = std::chrono::steady_clock::now();
    auto result = quintava::transcribe_model_file(f.model, "bench", f.samples, "en", {}, threads);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!result.ok()) state.SkipWithError(result.error.c_str());
    state.SetIterationTime(seconds);
    ours_total += seconds;
    ++ours_runs;
  }
}
BENCHMARK(BM_transcribe_local)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// The tool's own measurement, from the start of loading to the end of decoding.
double cli_total_seconds(const std::string& log) {
  static const std::regex total(R"(total time =\s*([0-9.]+) ms)");
  std::smatch m;
  return std::regex_search(log, m, total) ? std::stod(m[1]) / 1000.0 : -1.0;
}

void BM_whisper_cli(benchmark::State& state) {
  auto& f = fixture();
  const auto log = f.folder / "cli.log";
  const std::string command = "'" + f.cli.string() + "' -m '" + f.model.string() + "' -f '" + f.wav.string() +
                              "' -t " + std::to_string(threads) + " -l en -bs 1 -bo 1 -nfa -ng >/dev/null 2>'" +
                              log.string() + "'";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("whisper-cli failed (run scripts/bootstrap)");
      break;
    }
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const double seconds = cli_total_seconds(text);
    state.SetIterationTime(seconds);
    cli_total += seconds;
    ++cli_runs;
  }
}
BENCHMARK(BM_whisper_cli)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (ours_runs > 0 && cli_runs > 0 && cli_total > 0)
    std::cout << "transcribe_local / whisper-cli time ratio: " << (ours_total / ours_runs) / (cli_total / cli_runs)
              << "\n";
  fs::remove_all(fixture().folder);
  return 0;
}
