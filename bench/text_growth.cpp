// Inputs that once cost more than linear time in the text engine, at 500, 2,000 and 8,000 words:
// a long run of spoken numbers with the Indian region (no "rupees" after it), a long chain of
// names joined by a spoken "underscore", and a long first line of counted enumerations. The time
// of 8,000 words over the time of 500 words should be near 16 (linear).
#include <benchmark/benchmark.h>

#include <string>

#include "text/code_terms.h"
#include "text/lists.h"
#include "text/regional.h"

namespace {

// `unit` repeated until the text holds at least `words` words (words end at a blank or a no-break
// space).
std::string repeat_words(const std::string& unit, std::size_t words) {
  std::size_t per_unit = 0;
  for (std::size_t i = 0; i < unit.size(); ++i) per_unit += unit[i] == ' ' || unit.compare(i, 2, "\u00A0") == 0;
  std::string text;
  for (std::size_t written = 0; written < words; written += per_unit) text += unit;
  return text;
}

void per_word(benchmark::State& state) {
  state.counters["time/word"] =
      benchmark::Counter(static_cast<double>(state.range(0)),
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_SpokenNumbersIndia(benchmark::State& state) {
  const std::string text =
      repeat_words("one two three four five six seven eight nine ten ", static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(quintava::apply_regional_format(text, quintava::RegionalFormat::india));
  }
  per_word(state);
}
BENCHMARK(BM_SpokenNumbersIndia)->Arg(500)->Arg(2000)->Arg(8000)->Unit(benchmark::kMicrosecond);

// Second argument 1: the chain's words are parted by no-break spaces, which the one-pass joining
// must take as well as blanks.
void BM_SpokenUnderscores(benchmark::State& state) {
  const std::string gap = state.range(1) == 1 ? "\u00A0" : " ";
  const auto words = static_cast<std::size_t>(state.range(0));
  const std::string text = "a" + gap + repeat_words("underscore" + gap + "a ", words - 1);
  for (auto _ : state) benchmark::DoNotOptimize(quintava::apply_code_terms(text));
  per_word(state);
}
BENCHMARK(BM_SpokenUnderscores)->ArgsProduct({{500, 2000, 8000}, {0, 1}})->Unit(benchmark::kMicrosecond);

// One line of counts whose items end at a full stop, a line break further on, and a list at the end
// of the first line: every count on the line is a place where the list could start.
void BM_CountedListsOnOneLine(benchmark::State& state) {
  const std::string text =
      repeat_words("two things, a. ", static_cast<std::size_t>(state.range(0)) - 5) + "two things, eggs, milk\nmore";
  for (auto _ : state) benchmark::DoNotOptimize(quintava::format_lists(text, "- ", true));
  per_word(state);
}
BENCHMARK(BM_CountedListsOnOneLine)->Arg(500)->Arg(2000)->Arg(8000)->Unit(benchmark::kMicrosecond);

}  // namespace
