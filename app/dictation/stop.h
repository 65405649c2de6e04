#pragma once
// Stopping a recording: takes it out of the slot, plays the stop cue, stops the capture, rejects
// a silent or speechless recording, or one whose stream ended under it, with a bar message, and
// hands the rest to the finishing task.
#include <optional>
#include <string>
#include <string_view>

#include "dictation/state.h"

namespace quintava {

// Why a stopped recording is not transcribed: the bar message and whether it shows as an error.
struct Rejection {
  std::string_view message;
  bool error = false;
};

// The silence checks in their order: a silent microphone (peak below 1e-4), too little speech in
// the speech region (below 0.2 s), nobody speaking (voiced speech below 0.25 s and region speech
// below 1.0 s). Nothing when the recording is to be transcribed.
std::optional<Rejection> reject_recording(float peak, double region_speech_s, double voiced_speech_s);

// The bar's error when the recording's stream ended under it (`why`: the stream's error text).
std::string lost_recording_message(const std::string& why);

// Ends the recording in progress, if any; on the controller thread. An accepted recording sets
// `processing`, shows "processing" and starts `finish_dictation` on the dictation runtime.
void stop_dictation(DictationState& state);

}  // namespace quintava
