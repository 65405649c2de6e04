// The finishing pipeline of a dictation from the transcript to the paste request, with every
// option on and a last dictation to check commands against, beside the clean-up road alone (its
// largest part) as the peer: recognition, the network and the fixed waits are left out. The
// transcript has 200 words; the road is the rule-based one (no key, so no chat model).
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "dictation/finish.h"
#include "platform/platform.h"
#include "platform/virtual/desktop.h"
#include "platform/virtual/manual_clock.h"
#include "speech/cleanup_road.h"

namespace {

using namespace quintava;

std::string transcript_of_200_words() {
  const std::string sentence =
      "so um basically we need to like ship the new build on friday and uh the api docs for kubernetes "
      "need to be updated by ravi before the demo no wait by priya ";  // 30 words
  std::string text;
  for (int i = 0; i < 6; ++i) text += sentence;
  text += "first the tests second the release notes third the email to the team okay thanks ";  // 20
  return text;
}

Settings every_option_on() {
  Settings s;
  s.provider = "local";
  s.fixGrammar = s.smartLists = s.emailMode = true;
  s.profanity = Profanity::mask;
  s.regional = RegionalFormat::india;
  s.customInstructions = "Keep it short.";
  s.appTones = {{"notes.exe", Tone::formal}};
  for (int i = 0; i < 40; ++i) s.dictionary.push_back("Term" + std::to_string(i));
  s.dictionary.push_back("Kubernetes");
  for (int i = 0; i < 20; ++i) s.snippets.push_back({"my trigger " + std::to_string(i), "text " + std::to_string(i)});
  s.addTrailingSpace = true;
  return s;
}

struct Pipeline {
  Pipeline() {
    auto clock = std::make_shared<platform::ManualClock>();
    desktop = std::make_shared<platform::VirtualDesktop>(clock);
    desktop->focus(platform::ActiveWindow{"Notes", "C:\\Apps\\notes.exe", "Notes"});
    auto& p = platform::current();
    p.clock = clock;
    p.foreground = desktop->foreground();
    inputs.settings = every_option_on();
    inputs.foreground = {"Notes", "notes.exe", "Notes", std::nullopt};
    inputs.last_dictation =
        make_shared_guarded<std::optional<LastDictation>>(LastDictation{"Earlier text. ", "Notes", clock->now()});
    inputs.processing = make_shared_guarded<bool>(true);
    heard.text = transcript_of_200_words();
  }

  std::string run() {
    auto step = [this]() -> Task<std::string> {
      auto outcome = co_await outcome_of_transcript(inputs, heard);
      const auto& produced = std::get<ProducedText>(outcome);
      co_return text_to_paste(produced.text, produced.source, inputs.settings.addTrailingSpace);
    };
    return boost::asio::co_spawn(runtime, step(), boost::asio::use_future).get();
  }

  std::shared_ptr<platform::VirtualDesktop> desktop;
  boost::asio::thread_pool runtime{2};
  FinishInputs inputs;
  Transcript heard;
};

// One pipeline for the whole run, as the program has one dictation runtime for its life.
Pipeline& pipeline() {
  static Pipeline* once = new Pipeline;
  return *once;
}

void BM_FinishToPasteRequest(benchmark::State& state) {
  Pipeline& pipeline = ::pipeline();
  for (auto _ : state) benchmark::DoNotOptimize(pipeline.run());
}
BENCHMARK(BM_FinishToPasteRequest)->Unit(benchmark::kMillisecond)->Repetitions(10)->ReportAggregatesOnly(true);

void BM_FinishPeerCleanUpRoadAlone(benchmark::State& state) {
  Pipeline& pipeline = ::pipeline();
  for (auto _ : state) {
    auto cleaned = clean_up_text(pipeline.heard.text, pipeline.inputs.foreground, pipeline.inputs.settings);
    benchmark::DoNotOptimize(
        boost::asio::co_spawn(pipeline.runtime, std::move(cleaned), boost::asio::use_future).get());
  }
}
BENCHMARK(BM_FinishPeerCleanUpRoadAlone)->Unit(benchmark::kMillisecond)->Repetitions(10)->ReportAggregatesOnly(true);

}  // namespace
