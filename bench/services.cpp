// Figures for the online services' own processing. The installer check (BLAKE2b-512 over the file
// as it arrives, then two Ed25519 verifications) over a 64 MiB installer, beside Debian's minisign
// tool verifying the same file and signature as the peer; one milestone recording that finds its
// milestone present (read and parse of milestones.json); one insights record built and written.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "services/insights_record.h"
#include "services/milestones.h"
#include "services/minisign.h"
#include "sync/base64.h"

namespace {

using namespace quintava;

struct SignedInstaller {
  std::filesystem::path folder;
  std::string content;
  MinisignKey key;
  MinisignSignature signature;
};

std::string read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A 64 MiB installer signed by minisign with a key pair made for the run.
const SignedInstaller& installer() {
  static const SignedInstaller made = [] {
    SignedInstaller s;
    s.folder = std::filesystem::temp_directory_path() / "quintava-bench-update";
    std::filesystem::create_directories(s.folder);
    s.content.resize(64 << 20);
    for (std::size_t i = 0; i < s.content.size(); ++i) s.content[i] = static_cast<char>(i * 2654435761u >> 13);
    std::ofstream(s.folder / "installer", std::ios::binary) << s.content;
    const std::string f = s.folder.string();
    const std::string make = "minisign -G -f -W -p " + f + "/key.pub -s " + f + "/key.sec >/dev/null 2>&1 && " +
                             "minisign -S -s " + f + "/key.sec -m " + f + "/installer -t 'Quintava 0.11.0' >/dev/null";
    if (std::system(make.c_str()) != 0) std::abort();
    s.key = std::get<MinisignKey>(parse_minisign_key(read(s.folder / "key.pub")));
    s.signature = std::get<MinisignSignature>(parse_minisign_signature(read(s.folder / "installer.minisig")));
    return s;
  }();
  return made;
}

void BM_CheckInstaller(benchmark::State& state) {
  const auto& s = installer();
  for (auto _ : state) {
    Blake2b512 hash;
    for (std::size_t at = 0; at < s.content.size(); at += 16 << 10)
      hash.update(std::string_view(s.content).substr(at, 16 << 10));
    if (verify_minisign(s.key, s.signature, hash.finish())) std::abort();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(s.content.size()));
}
BENCHMARK(BM_CheckInstaller)->Unit(benchmark::kMillisecond);

void BM_MinisignToolVerifies(benchmark::State& state) {
  const auto& s = installer();
  const std::string f = s.folder.string();
  const std::string verify = "minisign -V -q -p " + f + "/key.pub -m " + f + "/installer";
  for (auto _ : state)
    if (std::system(verify.c_str()) != 0) std::abort();
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(s.content.size()));
}
BENCHMARK(BM_MinisignToolVerifies)->Unit(benchmark::kMillisecond);

void BM_RecordKnownMilestone(benchmark::State& state) {
  const auto root = std::filesystem::temp_directory_path() / "quintava-bench-milestones";
  setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  Milestones all;
  for (const char* name : {"installed", "first_dictation", "dictation_10", "active_day_1", "active_day_7"})
    all[name] = {86'400, true};
  save_milestones(all);
  Settings settings;  // sharing off: no upload
  for (auto _ : state) record_milestones("installed", settings);
}
BENCHMARK(BM_RecordKnownMilestone)->Unit(benchmark::kMicrosecond);

void BM_InsightsRecord(benchmark::State& state) {
  Settings settings;
  for (auto _ : state)
    benchmark::DoNotOptimize(
        serialize_insights_record(milestone_record(insights_base_fields(settings), "id", "first_dictation", 42)));
}
BENCHMARK(BM_InsightsRecord)->Unit(benchmark::kMicrosecond);

}  // namespace
