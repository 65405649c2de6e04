// Figures for the meeting's own work around recognition: finishing a 60-minute two-sided meeting
// from its stop to the stored record (echo removal, clustering of the other side's voices, label
// smoothing, the transcript text and the store; no recognition, no chat model: no key is set), and
// the recording loop's cutting of two captures, as CPU time per second of recorded audio.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "meetings/chunks.h"
#include "meetings/finish.h"
#include "meetings/meetings_file.h"
#include "meetings/running.h"
#include "meetings/voice_features.h"
#include "testing/meeting_tasks.h"
#include "testing/synthetic_voice.h"

namespace {

using namespace quintava;

// A data folder of its own for the stores.
void use_temporary_data_folder() {
  static const auto folder = [] {
    auto path = std::filesystem::temp_directory_path() / ("quintava-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(path);
    setenv("XDG_CONFIG_HOME", path.c_str(), 1);
    setenv("XDG_DATA_HOME", path.c_str(), 1);
    return path;
  }();
  (void)folder;
}

// One hour: the other side speaks every 4 s in one of three voices (with voice features, as the
// cloud road leaves them), the microphone every 6 s, one in five of its pieces an echo.
std::vector<TranscriptSegment> hour_of_segments() {
  const testing::Voice voices[] = {testing::kLowVoice, testing::kHighVoice, {180, 700, 2000, 80, 120}};
  std::mt19937 random(3);
  std::vector<TranscriptSegment> segments;
  for (int i = 0; i < 900; ++i) {
    const std::string words = "we talked about point " + std::to_string(i) + " and what comes after it";
    const auto& voice = voices[random() % 3];
    segments.push_back({"Them", words, speaker_features(testing::voice_samples(voice, 16000 * 3, 0.1f, 0.01 * i)), 4.0 * i});
    if (i % 3 == 0)
      segments.push_back({"You", i % 15 == 0 ? words : "my own thoughts on item " + std::to_string(i) + " follow here",
                          std::nullopt, 4.0 * i + 1});
  }
  std::shuffle(segments.begin(), segments.end(), random);  // in the order chunk tasks finish
  return segments;
}

void BM_FinishSixtyMinuteMeeting(benchmark::State& state) {
  use_temporary_data_folder();
  const auto segments = hour_of_segments();
  Settings settings;
  settings.provider = "local";
  Meeting meeting;
  meeting.id = "bench";
  meeting.title = "Meeting 5 Mar, 09:07";
  meeting.status = "processing";
  meeting.duration = 3600;
  meeting.heardCall = true;
  for (auto _ : state) {
    auto list = make_shared_guarded(segments);
    auto tasks = make_shared_guarded(std::vector<TaskHandle>{});
    testing::run_meeting_task(finish_meeting_task(nullptr, settings, meeting, std::nullopt, tasks, list));
  }
  state.counters["segments"] = static_cast<double>(segments.size());
}
BENCHMARK(BM_FinishSixtyMinuteMeeting)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RecordingLoopCutting(benchmark::State& state) {
  // Two captures receive 2 s of speech-like audio per pass (voice with pauses); every pass runs
  // the cutter, which finds the quiet windows and starts chunk tasks (answered by a no-op engine).
  set_offline_engine([](std::span<const float>, const Settings&) { return OfflineResult{}; });
  auto speech = testing::voice_samples(testing::kLowVoice, 16000 * 60, 0.1f);
  for (std::size_t i = 0; i < speech.size(); ++i)
    if ((i / 8000) % 7 == 6) speech[i] = 0;  // a pause of 0.5 s every 3.5 s
  Settings settings;
  settings.provider = "local";
  for (auto _ : state) {
    std::vector<MeetingSource> list(2);
    list[0].speaker = "You";
    list[1].speaker = "Them";
    for (auto& s : list) s.capture.state = std::make_shared<CaptureState>();
    auto sources = make_shared_guarded(std::move(list));
    auto segments = make_shared_guarded(std::vector<TranscriptSegment>{});
    auto tasks = make_shared_guarded(std::vector<TaskHandle>{});
    for (std::size_t at = 0; at < speech.size(); at += 32000) {
      sources->with([&](std::vector<MeetingSource>& l) {
        for (auto& s : l) {
          std::lock_guard guard(s.capture.state->lock);
          s.capture.state->samples.insert(s.capture.state->samples.end(), speech.begin() + static_cast<long>(at),
                                          speech.begin() + static_cast<long>(at + 32000));
        }
      });
      cut_meeting_chunks(MeetingClock::start(), sources, settings, segments, tasks);
    }
    for (const auto& t : tasks->copy()) testing::run_meeting_task(t.wait());
  }
  // Seconds of CPU per second of audio (one iteration is 60 s of both captures).
  state.counters["cpu_per_audio_second"] = benchmark::Counter(static_cast<double>(state.iterations()) * 60,
                                                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  set_offline_engine(nullptr);
}
BENCHMARK(BM_RecordingLoopCutting)->Unit(benchmark::kMillisecond);

}  // namespace
