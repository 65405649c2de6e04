// A dictation's own time, seen from outside: the real program (QUINTAVA_PLATFORM=virtual, a private
// data folder) driven through its control surface as a person would use it. The talk keys are held
// while 3 s of real speech play into the virtual microphone, then released; a loopback provider
// answers at once and, as real services do, keeps its connections open between requests (up to 1,000
// requests on one, closed after 60 s idle). Timed on the machine's monotonic clock, which the
// program's virtual desktop and this benchmark share: from the release of the first talk key (the
// time the control surface answers for it) to the paste request (the desktop's log of the clipboard
// read that starts the paste), minus the time spent inside the provider (from taking each request
// to having its answer).
//
// Two roads: "fast", a short clean transcript that the rules finish without the chat model, and
// "chat", a transcript that the chat model cleans up. Each reports the median of 25 dictations
// (after one that warms the program up) as its time, and the parts as counters:
//   release_to_request   release to the transcription request's arrival at the provider
//   transcript_to_paste  the transcription's answer to the paste request, minus the chat model's own time
//   provider             time inside the provider
//   new_connections      connections the program opened to the provider for the dictation
//   faults               the program's page faults from the release until the dictation is stored
//   paste_keys           the text written to the clipboard to the paste's first key (the fixed wait
//                        before the keys, and the wait while the user still holds a modifier)
// Both talk keys are let go before the paste, so a paste never waits for a modifier here.
// The program reads its API key from the Secret Service: run this inside a private D-Bus session
// with an unlocked keyring, as scripts/test does:
//   dbus-run-session -- bash -c 'export HOME=$(mktemp -d);
//     printf x | gnome-keyring-daemon --unlock --daemonize --components=secrets >/dev/null;
//     build/default/bench/bench_dictation_road'
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "records/credentials.h"
#include "records/settings.h"
#include "testing/fake_openai.h"
#include "testing/quintava_process.h"
#include "testing/speech_samples.h"

namespace quintava {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::FakeOpenAi;
using testing::Installation;
using testing::Program;

constexpr int kDictations = 25;
constexpr auto kSpeech = 3s;

// Transcripts: the fast road's has four words and begins with a capital; the chat road's has
// fillers, so the fast road turns it down.
const std::string kFastTranscript = "Sounds good to me.";
const std::string kChatTranscript =
    "so um I think we should ship the new build on friday and then tell the whole team about it";
const std::string kChatReply = "I think we should ship the new build on Friday and then tell the whole team about it.";

double micros_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::micro>(to - from).count();
}

Clock::time_point at_micros(std::int64_t micros) { return Clock::time_point(std::chrono::microseconds(micros)); }

// One running program with its provider, for all the dictations of one road.
class Road {
 public:
  explicit Road(const std::string& name, const std::string& transcript, const std::optional<std::string>& reply)
      : name_(name) {
    speech_ = testing::speech_samples(root_.path(), "Please write down that the new build ships on Friday morning.");
    provider_.respond("/audio/transcriptions", [transcript](const testing::RecordedRequest&) {
      return testing::ScriptedReply{200, nlohmann::json{{"text", transcript}, {"language", "en"}}.dump()};
    });
    if (reply) {
      provider_.respond("/chat/completions", [reply](const testing::RecordedRequest&) {
        return testing::ScriptedReply{200, testing::chat_reply(*reply)};
      });
    }
    if (auto error = store_api_key("custom", "sk-bench-road")) problem_ = "no credential store: " + *error;

    Settings settings = default_settings();
    settings.provider = "custom";
    settings.baseUrl = provider_.base_url();
    settings.onboarded = true;
    settings.sounds = false;
    settings.talkMode = "hold";
    testing_support::write_file(where_.data_dir() / "settings.json", serialize_settings_pretty(settings));
    program_ = std::make_unique<Program>(where_, name);
  }

  bool ready() {
    if (!problem_.empty()) return false;
    if (speech_.empty()) return fail("espeak-ng and sox are needed for the speech sample");
    if (!program_->wait_ready(60s)) return fail("the program did not start: " + program_->err());
    if (!program_->control("POST", "/__control/desktop/focus",
                           {{"title", "Notes"}, {"exePath", "C:\\Apps\\notes.exe"}, {"description", "Notes"}}))
      return fail("the focus could not be set");
    auto hook = [&] { return desktop().value("keyboardHook", false); };
    if (!testing::wait_until(hook, 60s)) return fail("the keyboard hook did not start");
    return true;
  }

  const std::string& problem() const { return problem_; }

  // One dictation's figures, in microseconds; nothing when it did not end in a paste.
  struct Figures {
    double own = 0;
    double release_to_request = 0;
    double transcript_to_paste = 0;
    double provider = 0;
    double new_connections = 0;
    double faults = 0;
    double paste_keys = 0;
  };

  std::optional<Figures> dictate() {
    const std::size_t requests_before = provider_.requests().size();
    const std::size_t actions_before = desktop()["actions"].size();
    const std::size_t dictations_before = dictations_;
    for (const char* key : {"ControlLeft", "MetaLeft"})
      if (!program_->control("POST", "/__control/keys/press", {{"key", key}})) return fail_dictation("press");
    if (!program_->control("POST", "/__control/audio/microphone", {{"wav", (root_.path() / "speech.wav").string()}}))
      return fail_dictation("microphone");
    std::this_thread::sleep_for(kSpeech + 300ms);
    auto released = program_->control("POST", "/__control/keys/release", {{"key", "MetaLeft"}});
    if (!released || !program_->control("POST", "/__control/keys/release", {{"key", "ControlLeft"}}))
      return fail_dictation("release");
    const auto release = at_micros((*released)["at"].get<std::int64_t>());
    const auto faults_at_release = program_faults();

    // The paste: the clipboard read that begins it, the text written to the clipboard, then the keys.
    std::optional<Clock::time_point> paste;
    std::optional<Clock::time_point> written;
    std::optional<Clock::time_point> keys;
    auto pasted = [&] {
      const auto state = desktop();
      const auto& actions = state["actions"];
      for (std::size_t i = actions_before + 1; i + 1 < actions.size(); ++i) {
        if (actions[i].get<std::string>().starts_with("clipboard <- ") && actions[i - 1] == "clipboard read") {
          paste = at_micros(state["actionTimes"][i - 1].get<std::int64_t>());
          written = at_micros(state["actionTimes"][i].get<std::int64_t>());
          keys = at_micros(state["actionTimes"][i + 1].get<std::int64_t>());
          return true;
        }
      }
      return false;
    };
    if (!testing::wait_until(pasted, 30s)) return fail_dictation("paste");
    // The next dictation may start once this one is stored (the finishing task then lets go).
    auto stored = [&] { return history_size() > dictations_before; };
    if (!testing::wait_until(stored, 30s)) return fail_dictation("history");
    dictations_ = history_size();
    const auto faults_at_store = program_faults();
    std::this_thread::sleep_for(100ms);  // the task clears its flag just after the entry is stored

    const auto requests = provider_.requests();
    if (requests.size() <= requests_before) return fail_dictation("no request");
    Figures f;
    const auto& transcription = requests[requests_before];
    f.release_to_request = micros_between(release, transcription.arrived);
    f.provider = micros_between(transcription.arrived, transcription.answered);
    double chat = 0;
    for (std::size_t i = requests_before + 1; i < requests.size(); ++i)
      chat += micros_between(requests[i].arrived, requests[i].answered);
    f.provider += chat;
    f.transcript_to_paste = micros_between(transcription.answered, *paste) - chat;
    f.own = micros_between(release, *paste) - f.provider;
    f.paste_keys = micros_between(*written, *keys);
    f.faults = static_cast<double>(faults_at_store - faults_at_release);
    // A request on a port the previous request did not use came on a new connection.
    for (std::size_t i = requests_before; i < requests.size(); ++i)
      if (i == 0 || requests[i].client_port != requests[i - 1].client_port) ++f.new_connections;
    return f;
  }

  ~Road() {
    if (program_ && program_->running()) {
      program_->control("POST", "/__control/tray/quit/click");
      program_->wait_exit(20s);
    }
  }

 private:
  nlohmann::json desktop() { return program_->control("GET", "/__control/desktop").value_or(nlohmann::json::object()); }

  // The program's minor page faults so far, all its threads together (the tenth field of its stat).
  std::uint64_t program_faults() const {
    std::istringstream stat(testing_support::read_file("/proc/" + std::to_string(program_->pid()) + "/stat"));
    std::string field;
    // The command name (field 2) is "(quintava)", without spaces.
    for (int i = 0; i < 9 && stat >> field; ++i) {
    }
    std::uint64_t faults = 0;
    stat >> faults;
    return faults;
  }

  std::size_t history_size() {
    auto history = read_history_size();
    return history.value_or(0);
  }

  std::optional<std::size_t> read_history_size() {
    const auto text = testing_support::read_file(where_.data_dir() / "history.json");
    auto parsed = nlohmann::json::parse(text, nullptr, false);
    if (!parsed.is_array()) return std::nullopt;
    return parsed.size();
  }

  bool fail(std::string why) {
    problem_ = std::move(why);
    return false;
  }

  std::optional<Figures> fail_dictation(const std::string& step) {
    problem_ = "the dictation failed at " + step + "\n" + program_->err();
    return std::nullopt;
  }

  std::string name_;
  testing_support::TempDir root_;
  Installation where_{root_.path()};
  FakeOpenAi provider_{testing::KeepAlive{1000, 60}};
  std::vector<float> speech_;
  std::unique_ptr<Program> program_;
  std::string problem_;
  std::size_t dictations_ = 0;
};

// One road's program for its repetitions: started at the first, warmed up by one dictation, and
// ended after the last, so the two roads never run side by side.
struct RoadRun {
  std::unique_ptr<Road> road;
  int repetitions = 0;
};

void run_road(benchmark::State& state, RoadRun& run, const std::string& name, const std::string& transcript,
              const std::optional<std::string>& reply) {
  if (!run.road) {
    run.road = std::make_unique<Road>(name, transcript, reply);
    if (run.road->ready()) run.road->dictate();
  }
  Road& road = *run.road;
  std::optional<Road::Figures> figures;
  for (auto _ : state) {
    if (road.problem().empty()) figures = road.dictate();
    if (!figures) {
      state.SkipWithError(road.problem().c_str());
      break;
    }
    state.SetIterationTime(figures->own / 1e6);
  }
  if (figures) {
    state.counters["release_to_request_us"] = figures->release_to_request;
    state.counters["transcript_to_paste_us"] = figures->transcript_to_paste;
    state.counters["provider_us"] = figures->provider;
    state.counters["new_connections"] = figures->new_connections;
    state.counters["faults"] = figures->faults;
    state.counters["paste_keys_us"] = figures->paste_keys;
  }
  if (++run.repetitions == kDictations) run.road.reset();
}

void BM_DictationFastRoad(benchmark::State& state) {
  static RoadRun run;
  run_road(state, run, "fast", kFastTranscript, std::nullopt);
}
BENCHMARK(BM_DictationFastRoad)
    ->Iterations(1)
    ->Repetitions(kDictations)
    ->UseManualTime()
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

void BM_DictationChatRoad(benchmark::State& state) {
  static RoadRun run;
  run_road(state, run, "chat", kChatTranscript, kChatReply);
}
BENCHMARK(BM_DictationChatRoad)
    ->Iterations(1)
    ->Repetitions(kDictations)
    ->UseManualTime()
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quintava
