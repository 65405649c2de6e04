// The formatting pipeline with every option on, on dictated transcripts of growing length and on
// a pathological run of one repeated phrase. Time per word is the "time/word" counter (inverted
// "words" rate); compare time(2000) / time(200) to see whether the pipeline grows linearly.
#include <benchmark/benchmark.h>

#include <sstream>
#include <string>
#include <vector>

#include "text/polish.h"

namespace {

// A dictated-sounding transcript of exactly `words` words, built from varied sentences with
// fillers, repeats, code terms, grammar slips, swear words and list markers.
std::string transcript(std::size_t words) {
  static const std::vector<std::string> sentences = {
      "so I think I think we should move the type script build to git hub actions this week.",
      "first, we fix the damn flaky test in index dot js.",
      "second, me and him will review the post gres migration since two years of data is a lot.",
      "I didn't went to the office today morning because the cluster on kuber netes was down.",
      "can you update the camel case user name field and ping me after lunch?",
      "we was waiting for a information from the client about the three report they asked for.",
      "finally, the the release notes need a honest summary of what changed.",
      "what the hell happened to the node dot js upgrade, it was better then the old one.",
  };
  std::ostringstream out;
  std::size_t written = 0;
  for (std::size_t s = 0; written < words; ++s) {
    std::istringstream sentence(sentences[s % sentences.size()]);
    std::string word;
    while (written < words && sentence >> word) {
      if (written > 0) out << ' ';
      out << word;
      ++written;
    }
  }
  return out.str();
}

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

void run(benchmark::State& state, const std::string& text, std::size_t words) {
  const auto options = all_options();
  for (auto _ : state) benchmark::DoNotOptimize(quintava::polish_text(text, options));
  state.counters["time/word"] = benchmark::Counter(
      static_cast<double>(words), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_PolishTranscript(benchmark::State& state) {
  std::size_t words = static_cast<std::size_t>(state.range(0));
  run(state, transcript(words), words);
}
BENCHMARK(BM_PolishTranscript)->Arg(5)->Arg(25)->Arg(200)->Arg(2000)->Unit(benchmark::kMicrosecond);

void BM_PolishRepeatedPhrase(benchmark::State& state) {
  std::string text;
  for (int i = 0; i < 500; ++i) text += "we can ";
  run(state, text, 1000);
}
BENCHMARK(BM_PolishRepeatedPhrase)->Unit(benchmark::kMicrosecond);

}  // namespace
