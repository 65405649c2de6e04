// Figures for the regular-expression layer: a typical rule over short and long transcripts, the
// cost of the Unicode word-boundary translation against the form used for all-ASCII text (the same
// transcript with "cafe" or "café"), and cache lookups from many threads.
#include <benchmark/benchmark.h>

#include <string>

#include "text/re.h"

namespace {

// A transcript of `words` words; with `accent` one of its words is "café", so the text is not ASCII.
std::string transcript(int words, bool accent = true) {
  static const char* kWords[] = {"so", "um", "the", "meeting", "is", "uh", "moved", "to", "friday",
                                 "and", "we", "need", "café", "notes", "before", "then"};
  std::string text;
  for (int i = 0; i < words; ++i) {
    if (i > 0) text += ' ';
    text += accent || kWords[(i * 7 + 3) % 16][0] != 'c' ? kWords[(i * 7 + 3) % 16] : "cafe";
  }
  return text;
}

constexpr const char* kFillerRule = R"(\b(?:um+|uh+|er+)\b,?\s*)";

// Arguments: the number of words, and 1 for a text with one non-ASCII word, 0 for all ASCII.
void BM_TypicalRule(benchmark::State& state) {
  std::string text = transcript(static_cast<int>(state.range(0)), state.range(1) == 1);
  for (auto _ : state) benchmark::DoNotOptimize(quintava::replace_all(text, kFillerRule, "", true));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_TypicalRule)->ArgsProduct({{25, 200, 2000}, {1, 0}});

// Argument 1: a text with one non-ASCII word (the Unicode form); 0: all ASCII (the ASCII form).
void BM_WordBoundaryRule(benchmark::State& state) {
  std::string text = transcript(200, state.range(0) == 1);
  for (auto _ : state) benchmark::DoNotOptimize(quintava::replace_all(text, R"(\bthe\b)", "a", false));
}
BENCHMARK(BM_WordBoundaryRule)->Arg(1)->Arg(0);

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
