/*
 * Feeds the bar while a recording runs and reports when it should end. The thread waits on a bell,
 * then ticks until the recording slot is empty; each tick copies one reading out under the locks
 * and shows it or sends an event after releasing them. It empties no slot itself, so a recording
 * ends only when the events' receiver acts.
 */
#include "dictation/meter.h"

#include <chrono>
#include <mutex>
#include <thread>

namespace quintava {

namespace {

using namespace std::chrono_literals;

constexpr auto kTick = 33ms;
// The cause of an event persists until the slot is emptied, so without this pause the same event
// would go out again on the next tick.
constexpr auto kAfterAutoStop = 400ms;
constexpr double kMinSpeechSeconds = 0.8;

}  // namespace

// Silence before any speech ends nothing: with a pause of 1.5 s, 0.8 s of speech and 1.5 s of
// silence are enough, 0.7 s of speech is not.
bool auto_stop_due(bool locked, bool auto_stop_on, double speech_s, double silence_s, double pause_s) {
  return locked && auto_stop_on && speech_s >= kMinSpeechSeconds && silence_s >= pause_s;
}

std::optional<MeterReading> read_meter(RecordingSlot& recording, Guarded<Settings>& settings) {
  return recording->with([&](std::optional<Recording>& slot) -> std::optional<MeterReading> {
    if (!slot) return std::nullopt;
    MeterReading reading;
    reading.generation = current_pill_generation();
    PillState& state = reading.state;
    state.phase = kPillRecording;
    state.mode = pill_mode(slot->mode);
    state.locked = slot->locked;
    state.elapsed = seconds_since(slot->started);
    CaptureState& capture = *slot->capture.state;
    // Taken inside the recording's lock, with the settings read inside both; taking them in
    // another order elsewhere risks a deadlock.
    std::lock_guard capture_guard(capture.lock);
    state.level = capture.level;
    if (capture.lost) reading.lost = capture.lost->why;
    settings.with([&](const Settings& s) {
      reading.auto_stop = auto_stop_due(slot->locked, s.autoStopHandsFree, capture.tracker.speech_seconds,
                                        capture.tracker.silence_seconds, s.handsFreePause);
      state.theme = s.theme;
      state.accent = s.customAccent;
      state.scale = s.indicatorScale;
    });
    return reading;
  });
}

MeterTick pill_meter_tick(RecordingSlot& recording, Guarded<Settings>& settings, const HotkeySender& sender) {
  auto reading = read_meter(recording, settings);
  if (!reading) return MeterTick::idle;
  if (reading->lost) {
    sender.send(CaptureLost{*reading->lost});
    return MeterTick::lost;
  }
  // A stop or cancel that came in between has shown a newer state; this reading is out of date.
  emit_pill_state_if_current(reading->state, reading->generation);
  if (!reading->auto_stop) return MeterTick::shown;
  sender.send(AutoStop{});
  return MeterTick::auto_stop;
}

void pill_meter_thread(HotkeySender sender, std::weak_ptr<Guarded<std::optional<Recording>>> recording,
                       std::shared_ptr<Bell> started, SettingsHandle settings) {
  while (started->wait()) {
    // A recording has started: tick until the slot is empty. One that starts after that rings
    // again and ends the next wait at once.
    for (;;) {
      std::this_thread::sleep_for(kTick);
      // Held for one round only, so the thread can end once the slot's owners are gone.
      auto slot = recording.lock();
      if (!slot) return;
      const MeterTick tick = pill_meter_tick(slot, *settings, sender);
      if (tick == MeterTick::idle) break;
      if (tick == MeterTick::auto_stop || tick == MeterTick::lost) std::this_thread::sleep_for(kAfterAutoStop);
    }
  }
}

}  // namespace quintava
