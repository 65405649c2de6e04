// The formatting pipeline (`polish_text`) and the rules road (what the clean-up does without a
// model: code terms, spoken English, the rule clean-up, regional formats, then the pipeline) with
// every option on, on dictated transcripts of 200 and 2000 words (and of 500 and 5000 words without
// punctuation: the text the growth test counts the road on, core/text/tests/road_steps), and on a
// pathological run of one repeated phrase. The "time/word" counter is time per word;
// time(2000) / time(200) near 10 means the cost grows linearly.
#include <benchmark/benchmark.h>

#include <string>

#include "text/cleanup.h"
#include "text/code_terms.h"
#include "text/polish.h"
#include "text/regional.h"
#include "text/spoken.h"
#include "text/tests/road_steps/transcript.h"

namespace {

using quintava::testing::dictated_transcript;
using quintava::testing::without_punctuation;

quintava::FormatOptions all_options() {
  quintava::FormatOptions options;
  options.dictionary = {"Kubernetes", "GitHub", "Quintava", "PostgreSQL", "Sarah"};
  options.bullet = "• ";
  options.language = "en";
  options.fixGrammar = true;
  options.translate = false;
  options.smartLists = true;
  options.email = true;
  options.profanity = quintava::Profanity::cleanUp;
  options.tone = quintava::Tone::casual;
  return options;
}

// The clean-up road's steps when the model cannot be used.
std::string rules_road(const std::string& transcript, const quintava::FormatOptions& options) {
  std::string text = quintava::apply_code_terms(transcript);
  text = quintava::fix_spoken_english(text);
  text = quintava::clean_up_by_rules(text, options.tone);
  text = quintava::apply_regional_format(text, quintava::RegionalFormat::india);
  return quintava::polish_text(text, options);
}

void per_word(benchmark::State& state, std::size_t words) {
  state.counters["time/word"] = benchmark::Counter(
      static_cast<double>(words), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_PolishText(benchmark::State& state) {
  const auto words = static_cast<std::size_t>(state.range(0));
  const std::string text = dictated_transcript(words);
  const auto options = all_options();
  for (auto _ : state) benchmark::DoNotOptimize(quintava::polish_text(text, options));
  per_word(state, words);
}
BENCHMARK(BM_PolishText)->Arg(5)->Arg(200)->Arg(2000)->Unit(benchmark::kMicrosecond);

void BM_RulesRoad(benchmark::State& state) {
  const auto words = static_cast<std::size_t>(state.range(0));
  const std::string text = dictated_transcript(words);
  const auto options = all_options();
  for (auto _ : state) benchmark::DoNotOptimize(rules_road(text, options));
  per_word(state, words);
}
BENCHMARK(BM_RulesRoad)->Arg(200)->Arg(2000)->Unit(benchmark::kMicrosecond);

// The same road on a transcript without punctuation (a recogniser that gives none): the whole text
// is one sentence. time(5000) / time(500) near 10 means the cost grows linearly.
void BM_RulesRoadUnpunctuated(benchmark::State& state) {
  const auto words = static_cast<std::size_t>(state.range(0));
  const std::string text = without_punctuation(dictated_transcript(words));
  const auto options = all_options();
  for (auto _ : state) benchmark::DoNotOptimize(rules_road(text, options));
  per_word(state, words);
}
BENCHMARK(BM_RulesRoadUnpunctuated)->Arg(500)->Arg(5000)->Unit(benchmark::kMicrosecond);

void BM_PolishRepeatedPhrase(benchmark::State& state) {
  std::string text;
  for (int i = 0; i < 500; ++i) text += "we can ";
  const auto options = all_options();
  for (auto _ : state) benchmark::DoNotOptimize(quintava::polish_text(text, options));
  per_word(state, 1000);
}
BENCHMARK(BM_PolishRepeatedPhrase)->Unit(benchmark::kMicrosecond);

}  // namespace
