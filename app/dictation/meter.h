#pragma once
// The recording bar's level meter: every 33 ms while a recording runs it sends the live bar state,
// and it asks the controller to end a hands-free recording once the speaker has paused. While
// nothing records it sleeps: the idle program costs nothing for it.
#include <memory>
#include <optional>
#include <string>

#include "dictation/hotkey.h"
#include "dictation/pill.h"
#include "dictation/state.h"

namespace quintava {

// True when a hands-free recording with auto-stop on has heard at least 0.8 s of speech followed
// by at least `pause_s` seconds of silence.
bool auto_stop_due(bool locked, bool auto_stop_on, double speech_s, double silence_s, double pause_s);

// What one tick saw of the recording in progress.
struct MeterReading {
  PillState state;                // phase "recording" with the live level, styled from the settings
  bool auto_stop = false;         // the hands-free recording is to be ended
  std::optional<std::string> lost;  // the capture's stream ended for good: why
  PillGeneration generation = 0;  // the bar generation current while the recording was read
};

// Reads the recording, its capture state and the settings, locked in this order and released in
// reverse; nothing when no recording runs.
std::optional<MeterReading> read_meter(RecordingSlot& recording, Guarded<Settings>& settings);

// What one tick did.
enum class MeterTick {
  idle,       // no recording runs
  shown,      // the bar state was sent (unless a newer state was shown meanwhile)
  auto_stop,  // and the auto-stop request too
  lost,       // the capture's stream has ended: the report went to the controller, not the state
};

// One tick: reads, sends the bar state (unless a newer state was shown meanwhile) and, when due,
// sends the auto-stop request. A capture whose stream has ended is reported to the controller
// instead (`CaptureLost`), and no recording state is sent.
MeterTick pill_meter_tick(RecordingSlot& recording, Guarded<Settings>& settings, const HotkeySender& sender);

// The meter thread's body: while no recording exists it sleeps until `started` rings; then it
// ticks every 33 ms, pausing 400 ms after an auto-stop request, until the slot is empty again. It
// ends when the bell is closed or the dictation state that owns the recording slot is gone.
void pill_meter_thread(HotkeySender sender, std::weak_ptr<Guarded<std::optional<Recording>>> recording,
                       std::shared_ptr<Bell> started, SettingsHandle settings);

}  // namespace quintava
