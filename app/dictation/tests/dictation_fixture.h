#pragma once
// The shared set-up of the dictation tests: the virtual desktop and audio devices on a clock that
// only the test moves, a temporary data folder, every event recorded, and a dictation state whose
// waits need no real time.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "dictation/pill.h"
#include "dictation/state.h"
#include "pages/config.h"
#include "pages/events.h"
#include "pages/page_table.h"
#include "platform/platform.h"
#include "platform/processor.h"
#include "platform/virtual/audio_devices.h"
#include "platform/virtual/desktop.h"
#include "records/credentials.h"
#include "records/history.h"
#include "speech/local.h"
#include "testing/event_recorder.h"
#include "testing/fake_openai.h"
#include "testing/model_stand_in.h"
#include "testing/settings_test_support.h"
#include "testing/speech_samples.h"
#include "testing/test_microphone.h"
#include "testing/tiny_whisper_model.h"

namespace quintava::testing {

using namespace std::chrono_literals;

// A monotonic clock that moves only when the test advances it. Sleeps return at once without
// moving it, except that while `hold_long_sleeps` is on, sleeps of a second or more (the bar's
// delayed hides) wait until the test lets them go.
class TestClock : public platform::Clock {
 public:
  TimePoint now() override {
    std::lock_guard guard(lock_);
    return time_;
  }
  void sleep_for(Duration duration) override {
    std::unique_lock guard(lock_);
    if (!holding_ || duration < 1s) return;
    ++held_;
    changed_.notify_all();
    changed_.wait(guard, [&] { return !holding_; });
    --held_;
  }
  void advance(Duration duration) {
    std::lock_guard guard(lock_);
    time_ += duration;
  }
  void hold_long_sleeps(bool on) {
    std::lock_guard guard(lock_);
    holding_ = on;
    changed_.notify_all();
  }
  // Waits until `count` long sleeps are held; false after 10 s.
  bool wait_held(int count) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, 10s, [&] { return held_ == count; });
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  TimePoint time_ = TimePoint{} + std::chrono::hours(1);
  bool holding_ = false;
  int held_ = 0;
};

// The processor of this machine as one core, so that the offline decoder uses one thread: the
// generated model decodes fastest so, even when the machine is busy.
class OneCoreProcessor : public platform::Processor {
 public:
  explicit OneCoreProcessor(std::shared_ptr<platform::Processor> real) : real_(std::move(real)) {}
  std::optional<unsigned> physical_core_count() const override { return 1; }
  std::optional<std::string> run_thread_and_wait(std::size_t stack_bytes, const std::string& name,
                                                 const std::function<void()>& body) override {
    return real_->run_thread_and_wait(stack_bytes, name, body);
  }

 private:
  std::shared_ptr<platform::Processor> real_;
};

// The "pill" events as "phase" or "phase: message" lines, in order.
inline std::vector<std::string> bar_lines(const std::vector<SentEvent>& events) {
  std::vector<std::string> lines;
  for (const auto& e : events) {
    if (e.event != "pill") continue;
    std::string line = e.payload["phase"].get<std::string>();
    const auto message = e.payload["message"].get<std::string>();
    if (!message.empty()) line += ": " + message;
    lines.push_back(line);
  }
  return lines;
}

// True when the settings window was told that the history changed.
inline bool history_changed(const std::vector<SentEvent>& events) {
  for (const auto& e : events) {
    if (e.window == "settings" && e.event == "history-changed") return true;
  }
  return false;
}

// The user texts of the chat requests a fake provider took, in order.
inline std::vector<std::string> chat_user_texts(const FakeOpenAi& fake) {
  std::vector<std::string> out;
  for (const auto& request : fake.requests()) {
    if (request.path.ends_with("/chat/completions")) out.push_back(request.json()["messages"][1]["content"]);
  }
  return out;
}

inline constexpr const char* kNotesExe = "C:\\Program Files\\Notes\\notes.exe";

class DictationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = platform::current();
    auto& p = platform::current();
    desktop_->serve(p);
    p.audio = audio_;
    p.processor = std::make_shared<OneCoreProcessor>(saved_.processor);
    microphone_ = testing::add_test_microphone(*audio_, "Desk microphone");
    platform::virt::VirtualDeviceSetup speakers;
    speakers.name = "Speakers";
    speakers.input = false;
    speakers_ = audio_->add_device(speakers);
    audio_->set_default_output(speakers_);
    desktop_->focus(platform::ActiveWindow{"Notes", kNotesExe, "Notes"});

    set_event_sink(log_);
    settings_ = make_shared_guarded(Settings{});
    settings_->with([](Settings& s) { s.sounds = false; });
  }

  void TearDown() override {
    if (state_.runtime) state_.runtime->join();
    clear_local_model_cache();
    set_event_sink(nullptr);
    platform::current() = saved_;
  }

  // The dictation state over the shared settings, with `host` as the application handle.
  DictationState& make_state(AppHandle host = nullptr) {
    state_ = init_dictation(std::move(host), settings_);
    state_.wait = [clock = clock_](Duration duration) -> Task<void> {
      auto sleep = [clock, duration] { clock->sleep_for(duration); };
      co_await run_blocking(std::move(sleep));
    };
    return state_;
  }

  // A page host over the compiled-in windows, all hidden.
  AppHandle start_host() {
    auto started =
        platform::start_page_host(page_host_setup(build_app_context(embedded_pages())), dir_.path().string());
    EXPECT_TRUE(std::holds_alternative<std::shared_ptr<platform::PageHost>>(started));
    set_event_sink(log_);  // the host installs its own sink
    return std::get<std::shared_ptr<platform::PageHost>>(started);
  }

  // Settings that send speech and chat to `base_url` under a stored key; without the private
  // keyring of scripts/test there is no credential store, and the test is skipped.
  bool use_cloud(const std::string& base_url) {
    if (!std::getenv("QUINTAVA_KEYRING_HOME") && !std::getenv("QUINTAVA_CREDENTIAL_TESTS")) return false;
    store_api_key("custom", "sk-fake-custom");
    settings_->with([&](Settings& s) {
      s.provider = "custom";
      s.baseUrl = base_url;
    });
    return true;
  }

  // Waits until the threads that hold the clock (the bar's delayed hides) have ended: the clock's
  // handle count is back at `idle`. False after 10 s.
  bool wait_hide_threads_done(long idle) {
    for (int i = 0; i < 10000 && clock_.use_count() > idle; ++i) std::this_thread::sleep_for(1ms);
    return clock_.use_count() == idle;
  }

  // The generated whisper model as the small offline model. A file of whisper.cpp's format cannot
  // both hold the small model's size and load, so the generated model is loaded into the cached
  // context under the small model's key, and a sparse file of the right size stands where the
  // small model lies. It decodes any speech to "Hello world.  Bye." in the language "de".
  void install_offline_model() {
    const auto tiny = dir_.path() / "tiny.bin";
    ASSERT_TRUE(write_tiny_whisper_model(tiny));
    clear_local_model_cache();
    ASSERT_EQ(transcribe_model_file(tiny, "small", {}, "en", {}, 1).error,
              "Recognition failed: Input sample buffer was empty.");  // loaded and cached
    place_model_stand_in("small");
  }

  // A sentence spoken by espeak-ng as 16 kHz samples, made once per test program.
  static const std::vector<float>& speech() {
    static const std::vector<float> samples = [] {
      testing_support::TempDir folder;
      return speech_samples(folder.path(), "Please put the meeting on Thursday afternoon.");
    }();
    return samples;
  }

  std::string text_box() { return desktop_->text_box().text; }

  std::optional<std::string> clipboard() {
    auto content = desktop_->clipboard_content();
    if (content.kind != platform::ClipboardContent::Kind::Text) return std::nullopt;
    return content.text;
  }

  bool processing() { return state_.processing->copy(); }

  std::optional<LastDictation> last_dictation() {
    return state_.last_dictation->with([](const std::optional<LastDictation>& last) { return last; });
  }

  // Waits until the bar has been hidden after an outcome.
  bool wait_hidden_after(std::string_view phase_prefix) {
    return log_->wait_until([&](const std::vector<SentEvent>& events) {
      auto lines = bar_lines(events);
      for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i].starts_with(phase_prefix) && lines.back() == "hidden") return true;
      }
      return false;
    });
  }

  testing_support::TempDir dir_;
  testing_support::DataFolders folders_{dir_.path()};
  std::shared_ptr<TestClock> clock_ = std::make_shared<TestClock>();
  std::shared_ptr<platform::VirtualDesktop> desktop_ = std::make_shared<platform::VirtualDesktop>(clock_);
  std::shared_ptr<platform::virt::VirtualAudioSystem> audio_ = std::make_shared<platform::virt::VirtualAudioSystem>();
  std::shared_ptr<platform::virt::VirtualAudioDevice> microphone_, speakers_;
  std::shared_ptr<EventRecorder> log_ = std::make_shared<EventRecorder>();
  SettingsHandle settings_;
  DictationState state_;
  platform::Platform saved_;
};

}  // namespace quintava::testing
