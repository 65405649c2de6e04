/*
 * Builds the dictation's starting state, tying the bell to the recording slot's lifetime, and
 * measures elapsed time on the platform's clock.
 */
#include "dictation/state.h"

#include <chrono>

#include "platform/platform.h"

namespace quintava {

std::string_view dictation_mode_text(DictationMode mode) {
  return mode == DictationMode::command ? "command" : "dictation";
}

DictationState init_dictation(AppHandle app, SettingsHandle settings) {
  DictationState state;
  state.runtime = std::make_shared<boost::asio::thread_pool>(2);
  state.app = std::move(app);
  state.settings = std::move(settings);
  auto started = std::make_shared<Bell>();
  // The deleter holds its own reference to the bell, because the state's member
  // `recording_started` is destroyed before `recording`. It runs once the last owner lets go, so a
  // thread woken by the close can no longer lock a weak pointer to the slot.
  state.recording = RecordingSlot(new Guarded<std::optional<Recording>>(std::nullopt),
                                  [started](Guarded<std::optional<Recording>>* slot) {
                                    delete slot;
                                    started->close();
                                  });
  state.recording_started = std::move(started);
  state.processing = make_shared_guarded<bool>(false);
  state.last_dictation = make_shared_guarded<std::optional<LastDictation>>(std::nullopt);
  state.wait = [](Duration duration) { return sleep_for(duration); };
  return state;
}

TimePoint monotonic_now() { return platform::current().clock->now(); }

// `since` must come from `monotonic_now`; 1500 ms later gives 1.5.
double seconds_since(TimePoint since) { return std::chrono::duration<double>(monotonic_now() - since).count(); }

}  // namespace quintava
