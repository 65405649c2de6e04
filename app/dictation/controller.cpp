#include "dictation/controller.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <variant>

#include "base/unicode.h"
#include "common/fatal.h"
#include "dictation/foreground.h"
#include "dictation/meter.h"
#include "dictation/pill.h"
#include "dictation/stop.h"
#include "speech/api.h"
#include "speech/sound.h"

namespace quintava {

namespace {

// Seconds: a release sooner than this after the start is a tap; a press sooner than this after a
// tap's end in "doubleTap" records hands-free; another key sooner than this after the start
// cancels a recording that is not hands-free.
constexpr double kShortPress = 0.3;
constexpr double kDoubleTapWindow = 0.45;
constexpr double kStrayKeyWindow = 0.6;

constexpr std::string_view kSettingsWindow = "settings";
constexpr std::string_view kStillFinishing = "Still finishing the last dictation\u2026";

bool holds_alt(const KeySet& keys) { return keys.count("Alt") > 0 || keys.count("AltGr") > 0; }

std::string talk_mode(DictationState& state) {
  return state.settings->with([](const Settings& s) { return s.talkMode; });
}

// What the controller needs to know of the recording in progress, read under the slot lock.
struct RecordingView {
  bool locked = false;
  double seconds = 0;  // since the start
};

std::optional<RecordingView> view_recording(DictationState& state) {
  return state.recording->with([](const std::optional<Recording>& slot) -> std::optional<RecordingView> {
    if (!slot) return std::nullopt;
    return RecordingView{slot->locked, seconds_since(slot->started)};
  });
}

void set_locked(DictationState& state) {
  state.recording->with([](std::optional<Recording>& slot) {
    if (slot) slot->locked = true;
  });
}

// Shows an error message and brings the settings window forward, where the engine is chosen.
void refuse_for_engine(DictationState& state, std::string_view message) {
  show_pill_message(state.app, *state.settings, message, true);
  if (!state.app) return;
  state.app->show(kSettingsWindow);
  state.app->set_focus(kSettingsWindow);
}

void start_recording(DictationState& state, const KeySet& keys) {
  const std::string mode_text = talk_mode(state);
  const bool hands_free = mode_text == "toggle" || (mode_text == "doubleTap" && state.last_tap &&
                                                    seconds_since(*state.last_tap) < kDoubleTapWindow);
  state.last_tap.reset();
  const DictationMode mode = holds_alt(keys) ? DictationMode::command : DictationMode::dictation;
  const Settings settings = state.settings->copy();
  ForegroundApp app = foreground_window_info();

  const bool blocked =
      std::any_of(settings.blockedApps.begin(), settings.blockedApps.end(),
                  [&](const std::string& entry) { return equal_ignoring_ascii_case(entry, app.exe_name); });
  if (blocked) {
    show_pill_message(state.app, *state.settings, "Quintava is off in " + app.app_name, false);
    return;
  }
  // Read here once, for the engine check and for the finishing step, which then need not wait for
  // the credential store after the release.
  ProviderKeyRead read = read_provider_key(settings);
  if (auto refusal = speech_engine_refusal(settings, read)) {
    refuse_for_engine(state, *refusal);
    return;
  }

  auto started = start_capture(MicrophoneSource{settings.inputDevice});
  if (auto* error = std::get_if<std::string>(&started)) {
    // The user holds the keys to speak: the reason nothing is recorded stands while they do.
    state.held_message = show_standing_pill_error(state.app, *state.settings, *error);
    return;
  }

  Recording recording;
  recording.capture = std::get<CaptureHandle>(std::move(started));
  recording.app = std::move(app);
  recording.copy_selection = mode == DictationMode::command;
  recording.started = monotonic_now();
  recording.mode = mode;
  if (read.key) recording.api_key = ProviderKey{settings.provider, std::move(*read.key)};
  state.recording->with([&](std::optional<Recording>& slot) { slot = std::move(recording); });
  state.recording_started->ring();

  play_cue("start", settings.sounds);
  show_pill(state.app);
  PillState shown = pill_state(kPillRecording);
  shown.mode = pill_mode(mode);
  emit_new_pill_state(style_pill_state(*state.settings, std::move(shown)));
  if (hands_free) set_locked(state);
}

// A press while the last dictation is being finished (a slow speech service may take minutes)
// starts nothing; the bar says why, in words, until that dictation's outcome replaces it. Said only
// while the bar still shows that dictation's "processing": never over its outcome.
void say_still_finishing(DictationState& state) {
  PillState shown = pill_state(kPillProcessing);
  shown.message = std::string(kStillFinishing);
  show_pill(state.app);
  emit_pill_state_if_current(style_pill_state(*state.settings, std::move(shown)), state.processing_bar);
}

void on_combo_down(DictationState& state, const ComboDown& down) {
  state.held_message.reset();  // a press after a release the hook never saw
  // A new recording never starts while one is being finished.
  if (state.processing->copy()) return say_still_finishing(state);
  if (auto recording = view_recording(state)) {
    if (recording->locked) stop_dictation(state);
    return;
  }
  start_recording(state, down.keys);
}

void on_auto_stop(DictationState& state) {
  if (auto recording = view_recording(state); recording && recording->locked) stop_dictation(state);
}

void on_combo_up(DictationState& state) {
  // The release that a finishing waits for (its recording ended under the held keys).
  if (auto let_go = std::exchange(state.keys_let_go, nullptr)) let_go->set_value();
  if (auto shown = std::exchange(state.held_message, std::nullopt)) hide_pill_after_message(*shown);
  auto recording = view_recording(state);
  if (!recording || recording->locked) return;
  const bool tap = recording->seconds < kShortPress;
  const std::string mode = talk_mode(state);
  if (mode == "toggle") return;
  if (!tap) {
    stop_dictation(state);
  } else if (mode == "holdOrTap" || mode.empty()) {
    set_locked(state);
  } else if (mode == "hold") {
    cancel_recording(state, std::nullopt);
  } else if (mode == "doubleTap") {
    state.last_tap = monotonic_now();
    cancel_recording(state, std::nullopt);
  } else {
    stop_dictation(state);  // an unknown mode stops at every release
  }
}

// The recording's stream ended (its device or the sound server went away): nothing more can be
// heard, so the recording ends at once and what was heard is finished like any other. A held
// recording ends under the held keys (the user may still be speaking): its text waits for their
// release, which then starts nothing.
void on_capture_lost(DictationState& state) {
  // A report read just before a stop may come once a newer recording runs: only a recording whose
  // stream ended is stopped. Whether the keys are held: an unlocked recording ends at their release.
  const auto keys_held = state.recording->with([](std::optional<Recording>& slot) -> std::optional<bool> {
    if (!slot) return std::nullopt;
    std::lock_guard guard(slot->capture.state->lock);
    if (!slot->capture.state->lost) return std::nullopt;
    return !slot->locked;
  });
  if (keys_held) stop_dictation(state, *keys_held);
}

void on_modifier_down(DictationState& state, const ModifierDown& down) {
  if (!holds_alt(down.keys)) return;
  state.recording->with([](std::optional<Recording>& slot) {
    if (slot && slot->mode == DictationMode::dictation) slot->mode = DictationMode::command;
  });
}

void on_other_key(DictationState& state, const OtherKey& other) {
  auto recording = view_recording(state);
  if (!recording) return;
  if (other.key == "Escape") {
    cancel_recording(state, "Cancelled");
  } else if (recording->seconds < kStrayKeyWindow && !recording->locked) {
    cancel_recording(state, std::nullopt);
  }
}

}  // namespace

void handle_hotkey_event(DictationState& state, const HotkeyEvent& event) {
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, ComboDown>) on_combo_down(state, e);
        if constexpr (std::is_same_v<E, ComboUp>) on_combo_up(state);
        if constexpr (std::is_same_v<E, ModifierDown>) on_modifier_down(state, e);
        if constexpr (std::is_same_v<E, OtherKey>) on_other_key(state, e);
        if constexpr (std::is_same_v<E, AutoStop>) on_auto_stop(state);
        if constexpr (std::is_same_v<E, CaptureLost>) on_capture_lost(state);
      },
      event);
}

void cancel_recording(DictationState& state, std::optional<std::string_view> message) {
  state.recording->with([](std::optional<Recording>& slot) {
    if (!slot) return;
    stop_capture(std::move(slot->capture));  // the samples are dropped
    slot.reset();
  });
  if (message) {
    show_pill_message(state.app, *state.settings, *message, false);
  } else {
    // A new generation, so that a meter reading taken before the cancel cannot show it again.
    emit_new_pill_state(pill_state(kPillHidden));
  }
}

void dictation_controller(DictationState& state, HotkeyReceiver& receiver, const HotkeySender& sender,
                          ControllerHooks hooks) {
  spawn_detached([sender, recording = std::weak_ptr(state.recording), started = state.recording_started,
                  settings = state.settings] { pill_meter_thread(sender, recording, started, settings); });
  // A stop request wakes the loop with an event that changes nothing.
  std::stop_callback wake(hooks.stop, [&sender] { sender.send(ModifierDown{}); });
  while (!hooks.stop.stop_requested()) {
    auto event = receiver.recv();
    if (!event || hooks.stop.stop_requested()) return;
    handle_hotkey_event(state, *event);
    if (hooks.handled) hooks.handled(*event);
  }
}

void dictation_thread(DictationState state, HotkeyReceiver receiver, HotkeySender sender) {
  dictation_controller(state, receiver, sender);
  state.runtime->join();  // a dictation being finished ends before the runtime goes
}

}  // namespace quintava
