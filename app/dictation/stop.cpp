#include "dictation/stop.h"

#include <mutex>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "base/unicode.h"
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
// The most characters of a microphone's name in the silent microphone's message: with " is silent."
// after it, it fits the bar at its usual size.
constexpr std::size_t kLongestMicrophoneName = 30;

}  // namespace

std::optional<Rejection> reject_recording(const HeardSound& heard) {
  if (heard.peak < kSilentPeak && !heard.lost) return Rejection{silent_microphone_message(heard.microphone), true};
  if (heard.region_speech_s < kMinRegionSpeech) return Rejection{"Didn't catch that", false};
  if (heard.voiced_speech_s < kMinVoicedSpeech && heard.region_speech_s < kEnoughRegionSpeech) {
    return Rejection{"Didn't hear anyone speaking", false};
  }
  return std::nullopt;
}

std::string silent_microphone_message(std::string_view microphone) {
  constexpr std::string_view advice = " is silent. Check it isn't muted, or pick another in Settings";
  const std::string_view name = trim(microphone);
  if (name.empty()) return "Your microphone" + std::string(advice);
  // The bar cuts a long message at its end: the name is cut here, so that the bar still shows
  // which microphone is silent.
  if (char_count(name) <= kLongestMicrophoneName) return std::string(name) + std::string(advice);
  return std::string(trim_end(take_chars(name, kLongestMicrophoneName - 1))) + "\u2026" + std::string(advice);
}

std::string lost_sound_cause(const std::string& why) {
  if (why == platform::sound_server_gone_error) return "the sound server stopped";
  if (why == platform::device_gone_error) return "the microphone went away";
  return "the recording stopped";
}

void stop_dictation(DictationState& state, bool keys_held) {
  auto taken = state.recording->with([](std::optional<Recording>& slot) { return std::exchange(slot, std::nullopt); });
  if (!taken) return;
  Recording recording = std::move(*taken);
  // The stream ends on the capture's own thread while the focused window is read from the desktop.
  signal_capture_stop(recording.capture);
  // The text goes to the window the user let go of the keys in, and to no other (or, when the
  // sound went away under the held keys, the window they are held in).
  OutputTarget target = focused_target();

  Settings settings = state.settings->copy();
  play_cue("stop", settings.sounds);
  const double duration_s = seconds_since(recording.started);

  CaptureState& capture = *recording.capture.state;
  HeardSound heard;
  std::optional<std::string> lost;
  {
    std::lock_guard guard(capture.lock);
    heard.voiced_speech_s = capture.tracker.speech_seconds;
    heard.microphone = capture.device;
    if (capture.lost) lost = lost_sound_cause(capture.lost->why);
  }
  {
    std::lock_guard guard(capture.lock);
    heard.peak = capture.peak;
  }
  // A stream that ended keeps what arrived before: that is transcribed like any other recording.
  std::vector<float> samples = stop_capture(std::move(recording.capture));
  const SpeechBounds region = find_speech_bounds(samples);
  heard.region_speech_s = region.speech_seconds;
  heard.lost = lost.has_value();

  if (auto rejected = reject_recording(heard)) {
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
  std::shared_future<void> keys_let_go;
  if (keys_held) {
    state.keys_let_go = std::make_shared<std::promise<void>>();
    keys_let_go = state.keys_let_go->get_future().share();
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
                      recording.copy_selection,
                      std::move(lost),
                      std::move(keys_let_go)};
  boost::asio::co_spawn(*state.runtime, finish_dictation(std::move(inputs)), boost::asio::detached);
}

}  // namespace quintava
