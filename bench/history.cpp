// Figures for the history file that every dictation reads and rewrites: the strict reader and
// our writer over a full history of 2000 entries, beside nlohmann's own parse and dump of the same
// text as the peer, and one whole add (read, insert, write through the temporary file, rename).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "records/history.h"

namespace {

// Builds one fixed list of 2000 entries that every benchmark below starts from. The reading pair
// parses the text serialized from it; the writing pair serializes the list itself or dumps a DOM
// parsed from that text, so both sides of a pair handle the same content. Set-up stays outside the
// timed loops. The last benchmark goes through the disk, in a temporary folder that it makes and
// removes itself.
std::vector<quintava::Item> full_history() {
  std::vector<quintava::Item> items;
  for (int i = 0; i < 2000; ++i) {
    quintava::Item item;
    // The sum has twelve digits for every i, from 100000000000 to 100000001999, so the ids differ
    // but keep one length.
    item.id = "5f0c7a3e-1d2b-4c5a-9e8f-" + std::to_string(100000000000 + i);
    item.date = *quintava::parse_rfc3339("2025-03-04T05:06:07.1234567Z");
    item.appName = "Slack";
    // Ends in a two-byte UTF-8 character, and the text below holds a newline that JSON must
    // escape, so the strings are not all plain ASCII.
    item.raw = "so um the meeting is uh moved to friday and we need the notes before then caf\xC3\xA9";
    item.text = "The meeting is moved to Friday, and we need the notes before then.\nThanks!";
    item.engine = "cloud";
    item.seconds = 4.25 + i;
    item.latencyMs = 350;
    item.mode = "dictation";
    item.language = "en";
    items.push_back(std::move(item));
  }
  return items;
}

void BM_ReadHistory(benchmark::State& state) {
  std::string text = quintava::serialize_history(full_history());
  for (auto _ : state) benchmark::DoNotOptimize(quintava::read_history_json(text));
  // Set after the loop, when the iteration count is complete; times the text's size it gives bytes
  // per second.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ReadHistory);

void BM_ReadHistoryPeerNlohmannDom(benchmark::State& state) {
  std::string text = quintava::serialize_history(full_history());
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ReadHistoryPeerNlohmannDom);

void BM_WriteHistory(benchmark::State& state) {
  auto items = full_history();
  for (auto _ : state) benchmark::DoNotOptimize(quintava::serialize_history(items));
}
BENCHMARK(BM_WriteHistory);

void BM_WriteHistoryPeerNlohmannDump(benchmark::State& state) {
  auto dom = nlohmann::json::parse(quintava::serialize_history(full_history()));
  for (auto _ : state) benchmark::DoNotOptimize(dom.dump());
}
BENCHMARK(BM_WriteHistoryPeerNlohmannDump);

void BM_AddHistoryEntryToFullFile(benchmark::State& state) {
  std::string pattern = (std::filesystem::temp_directory_path() / "quintava-bench-XXXXXX").string();
  // mkdtemp replaces the six X in place, so the pattern has to be a writable string.
  std::filesystem::path root = mkdtemp(pattern.data());
  // Both variables are set before the save below, so that lookups of these folders from here on
  // land under root.
  setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  auto items = full_history();
  (void)quintava::save_history(items);
  // The entry added on each pass carries the id ending in 100000001999, which the saved list
  // already holds.
  for (auto _ : state) benchmark::DoNotOptimize(quintava::add_history_entry(items.back()));
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_AddHistoryEntryToFullFile)->Unit(benchmark::kMillisecond);

}  // namespace
