#include "dictation/stop.h"

#include <mutex>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "dictation/finish.h"
#include "dictation/output.h"
#include "dictation/pill.h"
#include "platform/audio.h"
#include "speech/sound.h"
#include "speech/voice_activity.h"

namespace quintava {

namespace {

constexpr float kSilentPeak = 1e-4f;
constexpr double kMinRegionSpeech = 0.2;
constexpr double kMinVoicedSpeech = 0.25;
constexpr double kEnoughRegionSpeech = 1.0;

}  // namespace

std::optional<Rejection> reject_recording(float peak, double region_speech_s, double voiced_speech_s) {
  if (peak < kSilentPeak) {
    return Rejection{"Your microphone is silent. Check it isn't muted, or pick another in Settings", true};
  }
  if (region_speech_s < kMinRegionSpeech) return Rejection{"Didn't catch that", false};
  if (voiced_speech_s < kMinVoicedSpeech && region_speech_s < kEnoughRegionSpeech) {
    return Rejection{"Didn't hear anyone speaking", false};
  }
  return std::nullopt;
}

std::string lost_recording_message(const std::string& why) {
  std::string cause = "The recording stopped";
  if (why == platform::sound_server_gone_error)
    cause = "The sound server stopped";
  else if (why == platform::device_gone_error)
    cause = "The microphone went away";
  return cause + ", so the recording ended. Nothing was pasted";
}

void stop_dictation(DictationState& state) {
  auto taken = state.recording->with([](std::optional<Recording>& slot) { return std::exchange(slot, std::nullopt); });
  if (!taken) return;
  Recording recording = std::move(*taken);
  // The text goes to the window the user let go of the keys in, and to no other.
  OutputTarget target = focused_target();

  Settings settings = state.settings->copy();
  play_cue("stop", settings.sounds);
  const double duration_s = seconds_since(recording.started);

  CaptureState& capture = *recording.capture.state;
  double voiced_speech_s = 0;
  float peak = 0;
  std::optional<std::string> lost;
  {
    std::lock_guard guard(capture.lock);
    voiced_speech_s = capture.tracker.speech_seconds;
    if (capture.lost) lost = capture.lost->why;
  }
  {
    std::lock_guard guard(capture.lock);
    peak = capture.peak;
  }
  std::vector<float> samples = stop_capture(std::move(recording.capture));
  // Its stream ended before the release (the meter had not reported it yet): the part heard is not
  // pasted as if it were the whole.
  if (lost) {
    show_pill_message(state.app, *state.settings, lost_recording_message(*lost), true);
    return;
  }
  const SpeechBounds region = find_speech_bounds(samples);

  if (auto rejected = reject_recording(peak, region.speech_seconds, voiced_speech_s)) {
    show_pill_message(state.app, *state.settings, rejected->message, rejected->error);
    return;
  }

  // Shortened in the recording's own buffer, which then goes to the request: no copy of the
  // recording is made, and no fresh memory is touched on the way to the request.
  shorten_pauses_in_place(samples, region.start, region.end);
  // The key read at the start serves unless the provider was changed during the recording.
  std::optional<std::string> api_key;
  if (recording.api_key && recording.api_key->provider == settings.provider) {
    api_key = std::move(recording.api_key->key);
  }
  state.processing->with([](bool& processing) { processing = true; });

  PillState processing = pill_state(kPillProcessing);
  processing.mode = pill_mode(recording.mode);
  state.processing_bar = emit_new_pill_state(style_pill_state(*state.settings, std::move(processing)));

  FinishInputs inputs{state.app,
                      std::move(settings),
                      std::move(samples),
                      std::move(recording.app),
                      style_pill_state(*state.settings, PillState{}),
                      std::nullopt,
                      monotonic_now(),
                      duration_s,
                      recording.mode,
                      state.last_dictation,
                      state.processing,
                      state.wait,
                      state.record_usage,
                      std::move(api_key),
                      std::move(target),
                      recording.copy_selection};
  boost::asio::co_spawn(*state.runtime, finish_dictation(std::move(inputs)), boost::asio::detached);
}

}  // namespace quintava
