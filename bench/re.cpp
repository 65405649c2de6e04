// Figures for the regular-expression layer: a typical rule over short and long transcripts, the
// cost of the Unicode word-boundary translation, and cache lookups from many threads.
#include <benchmark/benchmark.h>

#include <string>

#include "text/re.h"

namespace {

std::string transcript(int words) {
  static const char* kWords[] = {"so", "um", "the", "meeting", "is", "uh", "moved", "to", "friday",
                                 "and", "we", "need", "café", "notes", "before", "then"};
  std::string text;
  for (int i = 0; i < words; ++i) {
    if (i > 0) text += ' ';
    text += kWords[(i * 7 + 3) % 16];
  }
  return text;
}

constexpr const char* kFillerRule = R"(\b(?:um+|uh+|er+)\b,?\s*)";

void BM_TypicalRule(benchmark::State& state) {
  std::string text = transcript(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(quintava::replace_all(text, kFillerRule, "", true));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_TypicalRule)->Arg(25)->Arg(200)->Arg(2000);

void BM_TranslatedWordBoundary(benchmark::State& state) {
  std::string text = transcript(200);
  for (auto _ : state) benchmark::DoNotOptimize(quintava::replace_all(text, R"(\bthe\b)", "a", false));
}
BENCHMARK(BM_TranslatedWordBoundary);

void BM_AsciiLookAround(benchmark::State& state) {
  std::string text = transcript(200);
  for (auto _ : state) benchmark::DoNotOptimize(quintava::replace_all(text, "(?<![a-z])the(?![a-z])", "a", false));
}
BENCHMARK(BM_AsciiLookAround);

void BM_PlainPattern(benchmark::State& state) {
  std::string text = transcript(200);
  for (auto _ : state) benchmark::DoNotOptimize(quintava::replace_all(text, "the", "a", false));
}
BENCHMARK(BM_PlainPattern);

void BM_CacheLookup(benchmark::State& state) {
  static const std::string pattern = std::string(R"(\b((?:zero|one|two|three|four|five|six|seven|eight|nine|ten)[\s-]+)*)") +
                                     R"((?:hundred|thousand|lakhs?|crores?|and)\s+(rupees?|rs\.?)(?![\p{L}]))";
  for (auto _ : state) benchmark::DoNotOptimize(&quintava::cached_regex(pattern, true));
}
BENCHMARK(BM_CacheLookup)->Threads(1)->Threads(8);

}  // namespace
