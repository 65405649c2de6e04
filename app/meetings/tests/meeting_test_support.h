#pragma once
// Shared pieces of the meeting tests: sources over capture states without a device, an offline
// engine that answers without a model, the wait that needs no time, and waiting for chunk tasks.
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "meetings/chunks.h"
#include "meetings/meeting_state.h"
#include "meetings/samples.h"
#include "meetings/tasks.h"
#include "platform/virtual/wav_file.h"
#include "records/credentials.h"
#include "testing/fake_openai.h"
#include "testing/gate.h"
#include "testing/meeting_tasks.h"

namespace quintava {
using testing::run_meeting_task;
}  // namespace quintava

namespace quintava::meeting_test {

// A source whose capture holds `samples` and has no device behind it.
inline MeetingSource buffered_source(std::string speaker, std::vector<float> samples, float level = 0) {
  MeetingSource source;
  source.capture.state = std::make_shared<CaptureState>();
  source.capture.state->samples = std::move(samples);
  source.capture.state->level = level;
  source.speaker = std::move(speaker);
  return source;
}

// `size` samples whose single-precision RMS is exactly `target`: constant, with the last sample
// found by a binary search over its bit patterns (the RMS grows with it).
inline std::vector<float> samples_with_rms(std::size_t size, float target) {
  std::vector<float> samples(size, target);
  std::uint32_t low = 0, high = std::bit_cast<std::uint32_t>(1.0f);
  while (low < high) {
    const std::uint32_t mid = low + (high - low) / 2;
    samples.back() = std::bit_cast<float>(mid);
    if (rms(samples) < target)
      low = mid + 1;
    else
      high = mid;
  }
  samples.back() = std::bit_cast<float>(low);
  return samples;
}

// Stores the key of the fake provider ("custom") and points `settings` at the fake. False without
// the private keyring of scripts/test, where tests that read keys from the credential store run;
// the caller then skips. Every test stores the same key and none removes it.
inline bool use_fake_provider(const testing::FakeOpenAi& fake, Settings& settings) {
  if (!std::getenv("QUINTAVA_KEYRING_HOME") && !std::getenv("QUINTAVA_CREDENTIAL_TESTS")) return false;
  store_api_key("custom", "sk-fake-custom");
  settings.provider = "custom";
  settings.baseUrl = fake.base_url();
  return true;
}

inline constexpr const char* kNeedsKeyring = "needs the private keyring of scripts/test";

// Awaits every handle of the list (taking them out).
inline void wait_for_chunk_tasks(const ChunkTaskList& tasks) {
  auto list = tasks->with([](std::vector<TaskHandle>& l) { return std::move(l); });
  for (const auto& task : list) run_meeting_task(task.wait());
}

// An offline engine that answers "<N> samples" for a chunk of N samples and counts how many
// transcriptions run at once; with a gate, the first transcription waits at it. Installed for its
// lifetime.
class CountingEngine {
 public:
  explicit CountingEngine(testing::Gate* first_waits = nullptr) {
    set_offline_engine([this, first_waits](std::span<const float> samples, const Settings&) {
      const int now = ++active_;
      bool first = false;
      {
        std::lock_guard guard(lock_);
        most_ = std::max(most_, now);
        first = lengths_.empty();
        lengths_.push_back(samples.size());
      }
      if (first && first_waits) first_waits->wait();
      --active_;
      OfflineResult result;
      result.transcript = OfflineTranscript{std::to_string(samples.size()) + " samples", std::nullopt};
      return result;
    });
  }
  ~CountingEngine() { set_offline_engine(nullptr); }
  int most_at_once() {
    std::lock_guard guard(lock_);
    return most_;
  }
  std::vector<std::size_t> lengths() {
    std::lock_guard guard(lock_);
    return lengths_;
  }

 private:
  std::atomic<int> active_{0};
  std::mutex lock_;
  int most_ = 0;
  std::vector<std::size_t> lengths_;
};

// Makes the meetings' task waits return at once, for its lifetime.
struct InstantWaits {
  InstantWaits() {
    set_meeting_wait([](std::chrono::steady_clock::duration) -> Task<void> { co_return; });
  }
  ~InstantWaits() { set_meeting_wait(nullptr); }
};

// A transcription service's answer: one segment for the whole of the audio sent, with words of its
// own (point1 about item1 and topic1., then point2…), counted by `counter`.
inline testing::ScriptedReply numbered_transcription(const testing::RecordedRequest& request,
                                                      std::atomic<int>& counter) {
  double seconds = 0;
  for (const auto& part : request.parts)
    if (part.name == "file") {
      auto wav = platform::virt::parse_wav(std::vector<std::uint8_t>(part.content.begin(), part.content.end()));
      if (auto* audio = std::get_if<platform::virt::WavAudio>(&wav))
        seconds = static_cast<double>(audio->samples.size()) / 16000;
    }
  const std::string n = std::to_string(++counter);
  const nlohmann::json segment{{"text", "point" + n + " about item" + n + " and topic" + n + "."},
                               {"start", 0.0},
                               {"end", seconds}};
  return {200, nlohmann::json{{"text", "x"}, {"segments", {segment}}}.dump()};
}

}  // namespace quintava::meeting_test
