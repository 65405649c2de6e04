#pragma once
// Stopping a recording: takes it out of the slot, plays the stop cue, stops the capture, rejects
// a silent or speechless recording with a bar message, and hands the rest to the finishing task.
// A recording whose stream ended under it (its microphone or the sound server went away) is
// finished with what was heard, and the outcome says why it ended.
#include <optional>
#include <string>
#include <string_view>

#include "dictation/state.h"

namespace quintava {

// Why a stopped recording is not transcribed: the bar message and whether it shows as an error.
struct Rejection {
  std::string message;
  bool error = false;
};

// What a recording heard, as the silence checks judge it.
struct HeardSound {
  float peak = 0;               // the highest absolute sample value
  double region_speech_s = 0;   // loud frames of the speech region
  double voiced_speech_s = 0;   // voiced speech seen while recording
  std::string microphone;       // the device recorded (empty: its name is not known)
  bool lost = false;            // the stream ended before the stop
};

// The silence checks in their order: a silent microphone (peak below 1e-4; not for a recording
// whose stream ended, which may have gone before any sound came: nothing was heard), too little
// speech in the speech region (below 0.2 s), nobody speaking (voiced speech below 0.25 s and region
// speech below 1.0 s). Nothing when the recording is to be transcribed.
std::optional<Rejection> reject_recording(const HeardSound& heard);

// The silent microphone's message, naming it (cut short enough that "is silent" fits the bar).
std::string silent_microphone_message(std::string_view microphone);

// Why a recording's stream ended, in the bar's words (`why`: the stream's error text).
std::string lost_sound_cause(const std::string& why);

// Ends the recording in progress, if any; on the controller thread. An accepted recording sets
// `processing`, shows "processing" and starts `finish_dictation` on the dictation runtime.
// `keys_held`: the talk keys are still down (the recording's stream ended under them), so the
// finishing sends no key until the next release of the talk keys.
void stop_dictation(DictationState& state, bool keys_held = false);

}  // namespace quintava
