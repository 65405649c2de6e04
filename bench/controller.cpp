// The way from the release of the talk keys to the hand-over to the finishing task: the virtual
// keyboard's release reaches the hook on its thread, the controller takes the event, stops the
// capture of a 3 s recording of real speech, finds its speech region, shortens its pauses and shows
// "processing". Timed from the release to that "processing" state; the finishing itself (the
// generated offline model decodes, then the text is pasted) runs between the timed runs. Together
// with bench_finish (transcript to paste request) this is the program's own share of a dictation.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stop_token>
#include <thread>

#include "dictation/controller.h"
#include "dictation/key_names.h"
#include "pages/events.h"
#include "platform/platform.h"
#include "platform/processor.h"
#include "platform/virtual/audio_devices.h"
#include "platform/virtual/desktop.h"
#include "platform/virtual/manual_clock.h"
#include "speech/local.h"
#include "testing/speech_samples.h"
#include "testing/test_microphone.h"
#include "testing/tiny_whisper_model.h"

namespace {

using namespace quintava;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Notes when the bar shows "processing" and when it is hidden again.
class BarWatch : public EventSink {
 public:
  bool send(std::string_view, std::string_view event, const nlohmann::json& payload) override {
    if (event != "pill") return true;
    std::lock_guard guard(lock_);
    if (payload["phase"] == "processing") processing_at_ = Clock::now();
    if (payload["phase"] == "hidden") ++hidden_;
    changed_.notify_all();
    return true;
  }
  Clock::time_point wait_processing() {
    std::unique_lock guard(lock_);
    changed_.wait(guard, [&] { return processing_at_.has_value(); });
    auto at = *processing_at_;
    processing_at_.reset();
    return at;
  }
  void wait_hidden(int count) {
    std::unique_lock guard(lock_);
    changed_.wait(guard, [&] { return hidden_ >= count; });
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::optional<Clock::time_point> processing_at_;
  int hidden_ = 0;
};

class OneCore : public platform::Processor {
 public:
  std::optional<unsigned> physical_core_count() const override { return 1; }
  std::optional<std::string> run_thread_and_wait(std::size_t, const std::string&,
                                                 const std::function<void()>& body) override {
    std::thread(body).join();
    return std::nullopt;
  }
};

struct Desk {
  Desk() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quintava-bench-XXXXXX").string();
    root = mkdtemp(pattern.data());
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    speech = testing::speech_samples(root, "Please put the meeting on Thursday afternoon, and send the notes.");

    testing::write_tiny_whisper_model(root / "tiny.bin");
    transcribe_model_file(root / "tiny.bin", "small", {}, "en", {}, 1);  // loaded and cached as "small"
    const auto model = local_model_path("small");
    std::filesystem::create_directories(model.parent_path());
    std::ofstream(model).put('\0');
    std::filesystem::resize_file(model, static_cast<std::uintmax_t>(local_model_min_bytes("small")) + 1);

    auto& p = platform::current();
    desktop->serve(p);
    p.processor = std::make_shared<OneCore>();
    microphone = testing::add_test_microphone(*audio, "Bench microphone");
    p.audio = audio;
    desktop->focus(platform::ActiveWindow{"Notes", "C:\\Apps\\notes.exe", "Notes"});
    set_event_sink(bar);

    auto settings = make_shared_guarded(Settings{});
    settings->with([](Settings& s) { s.sounds = false; });
    state = init_dictation(nullptr, settings);
    auto hotkey = make_shared_guarded(HotkeyState{{"ControlLeft", "MetaLeft"}, false});
    auto [sender, receiver] = make_channel<HotkeyEvent>();
    hook =
        std::thread([keyboard = desktop->keyboard(), hotkey, sender] { run_keyboard_hook(*keyboard, hotkey, sender); });
    desktop->wait_listening();
    controller = std::thread([this, receiver = std::move(receiver), sender]() mutable {
      dictation_controller(state, receiver, sender, {{}, stop.get_token()});
    });
  }

  // One dictation; answers the time from the release to "processing".
  Clock::duration dictate() {
    microphone->feed(speech);
    desktop->press(*key_code("ControlLeft"));
    desktop->press(*key_code("MetaLeft"));
    while (!state.recording->with([](const std::optional<Recording>& slot) { return slot.has_value(); }))
      std::this_thread::sleep_for(1ms);
    microphone->wait_until_drained(10s);
    clock->advance(1s);
    const auto released = Clock::now();
    desktop->release(*key_code("MetaLeft"));
    const auto processing = bar->wait_processing();
    desktop->release(*key_code("ControlLeft"));
    bar->wait_hidden(++dictations);  // the finishing task, untimed
    return processing - released;
  }

  std::filesystem::path root;
  std::vector<float> speech;
  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
  std::shared_ptr<platform::VirtualDesktop> desktop = std::make_shared<platform::VirtualDesktop>(clock);
  std::shared_ptr<platform::virt::VirtualAudioSystem> audio = std::make_shared<platform::virt::VirtualAudioSystem>();
  std::shared_ptr<platform::virt::VirtualAudioDevice> microphone;
  std::shared_ptr<BarWatch> bar = std::make_shared<BarWatch>();
  DictationState state;
  std::stop_source stop;
  std::thread hook, controller;
  int dictations = 0;
};

void BM_ReleaseToProcessing(benchmark::State& state) {
  static Desk* desk = new Desk;  // one program for the whole run, as in the real one
  for (auto _ : state) {
    state.SetIterationTime(std::chrono::duration<double>(desk->dictate()).count());
  }
}
BENCHMARK(BM_ReleaseToProcessing)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
