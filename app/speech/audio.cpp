/*
 * Records a microphone or the sound being played on a thread made for each capture, and turns
 * device buffers into mono samples with a live level. start_capture launches the thread and blocks
 * until it reports a running stream or an error text; the thread then does nothing but hold the
 * stream open until the stop channel wakes it. Meanwhile the stream's callback mixes, resamples
 * and appends into a CaptureState shared with the handle, under that state's lock. Stopping goes
 * through the channel first, then the join, and only then are the samples taken.
 */
#include "speech/audio.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <future>
#include <system_error>

#include "platform/platform.h"

namespace quintava {

namespace {

// Changes only the letters A to Z, so the bytes of accented or other non-ASCII characters in a
// device name pass through untouched.
std::string lower_ascii(std::string text) {
  for (auto& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

bool contains(const std::string& text, const char* word) { return text.find(word) != std::string::npos; }

using DeviceChoice = std::variant<OpenedDevice, std::string>;

DeviceChoice with_input_config(std::shared_ptr<platform::AudioDevice> device) {
  auto config = device->default_input_config();
  if (!config) return "Microphone unavailable: " + config.error;
  return OpenedDevice{std::move(device), *config.value};
}

DeviceChoice open_system_audio(platform::AudioSystem& audio) {
  auto device = audio.default_output_device();
  if (!device) return std::string("No speakers or headphones found");
  // The stream will be built on an output device, so its format comes from the output
  // configuration, not the input one.
  auto config = device->default_output_config();
  if (!config) return "Speakers unavailable: " + config.error;
  return OpenedDevice{std::move(device), *config.value};
}

// The first listed device whose name can be read and which passes `accept` (given the device and
// its name).
template <class Accept>
std::shared_ptr<platform::AudioDevice> first_named(const std::vector<std::shared_ptr<platform::AudioDevice>>& list,
                                                   Accept accept) {
  for (auto& device : list) {
    auto name = device->name();
    // A device whose name cannot be read is passed over, even if `accept` would ignore the name.
    if (name && accept(*device, *name)) return device;
  }
  return nullptr;
}

// Tries in order: the wanted name, the default input unless it is a headset, the first listed
// device that is neither a headset nor a "stereo mix" input, the default even though it is a
// headset, and last any listed device but "stereo mix".
DeviceChoice open_microphone(platform::AudioSystem& audio, const std::string& wanted) {
  if (!wanted.empty()) {
    auto list = audio.input_devices();
    if (!list) return std::string("No microphone found");
    auto named = [&](const platform::AudioDevice&, const std::string& name) { return name == wanted; };
    // A wanted name that is no longer listed falls through to the automatic choice. A device that
    // is found but has no usable configuration gives an error instead, without trying another.
    if (auto device = first_named(*list.value, named)) return with_input_config(std::move(device));
  }
  // The device knows whether it is a hands-free headset (its name, or what the desktop says of it).
  auto fallback = audio.default_input_device();
  if (fallback && !fallback->is_hands_free_headset()) return with_input_config(std::move(fallback));
  // No default, or the default is a headset: prefer a built-in microphone.
  auto list = audio.input_devices();
  if (!list) return std::string("No microphone found");
  auto records_sound_played = [](const std::string& name) { return contains(lower_ascii(name), "stereo mix"); };
  auto other = first_named(*list.value, [&](const platform::AudioDevice& device, const std::string& name) {
    return !device.is_hands_free_headset() && !records_sound_played(name);
  });
  if (other) return with_input_config(std::move(other));
  // Reached with a default only when it is a headset and nothing better was listed.
  if (fallback) return with_input_config(std::move(fallback));
  // Nothing else records the user (a desktop whose default source is what the speakers play): a
  // headset is still a microphone.
  auto headset = first_named(
      *list.value, [&](const platform::AudioDevice&, const std::string& name) { return !records_sound_played(name); });
  if (headset) return with_input_config(std::move(headset));
  return std::string("No microphone found");
}

// A start that failed while the sound service does not answer says so, rather than that a
// device is missing or failed: the devices come back with the service.
std::string start_error(platform::AudioSystem& audio, std::string error) {
  return audio.sound_service_answers() ? std::move(error) : std::string(kSoundServiceSilent);
}

void write_stderr(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// Builds the input stream with the data callback matching the device's sample type.
platform::AudioResult<std::unique_ptr<platform::AudioStream>> build_capture_stream(const OpenedDevice& opened,
                                                                                  CaptureCallbackState cb) {
  using platform::SampleType;
  // Each callback holds its own copy of `cb` and is mutable, because the resampler inside must
  // carry its position from one buffer to the next. The copies share one CaptureState through the
  // pointer, which also keeps that state alive as long as the callbacks exist.
  platform::InputCallback data;
  switch (opened.config.sample_type) {
    case SampleType::I16:
      data = platform::InputI16Callback(
          [cb](std::span<const std::int16_t> buffer) mutable { capture_input_i16(cb, buffer); });
      break;
    case SampleType::U16:
      data = platform::InputU16Callback(
          [cb](std::span<const std::uint16_t> buffer) mutable { capture_input_u16(cb, buffer); });
      break;
    case SampleType::F32:
      data = platform::InputF32Callback([cb](std::span<const float> buffer) mutable { capture_input_f32(cb, buffer); });
      break;
    // Leaves `data` without a callback; capture_thread turns this sample type away before it gets
    // here.
    case SampleType::Other:
      break;
  }
  return opened.device->build_input_stream(opened.config, std::move(data),
                                           [state = cb.state](const std::string& error) {
                                             capture_stream_error(*state, error);
                                           });
}

// The capture thread: opens, builds, starts, answers on `ready`, then waits for the stop signal.
void capture_thread(CaptureSource source, std::shared_ptr<platform::AudioSystem> audio,
                    Receiver<StopSignal> stop, std::promise<std::optional<std::string>> ready,
                    std::shared_ptr<CaptureState> state) {
  auto chosen = open_capture_device(source, audio);
  // The text has already been through start_error inside open_capture_device, so it is passed on
  // as it is.
  if (auto* error = std::get_if<std::string>(&chosen)) return ready.set_value(std::move(*error));
  auto opened = std::get<OpenedDevice>(std::move(chosen));
  {
    // Stored before `ready` is answered, so the name is in place by the time start_capture returns
    // a handle.
    std::lock_guard guard(state->lock);
    state->device = opened.device->name().value_or("");
  }
  const auto& config = opened.config;
  // A rate of zero would never advance the resampler; no real device reports one.
  if (config.sample_type == platform::SampleType::Other || config.sample_rate == 0)
    return ready.set_value("Unsupported microphone format");

  CaptureCallbackState cb{state, std::max<unsigned>(config.channels, 1u), Resampler{config.sample_rate}};
  auto stream = build_capture_stream(opened, std::move(cb));
  if (!stream) return ready.set_value(start_error(*audio, "Couldn't open the microphone: " + stream.error));
  if (auto error = (*stream.value)->play()) {
    ready.set_value(start_error(*audio, "Couldn't start the microphone: " + *error));
    return;
  }
  // From here on the starter may return; `ready` can be answered only once, so no later failure
  // can be reported through it.
  ready.set_value(std::nullopt);
  stop.recv();  // the signal, or every sender gone: both end the capture
  // The stream goes before the device it was built on.
  stream.value->reset();
  opened.device.reset();
}

}  // namespace

CaptureHandle& CaptureHandle::operator=(CaptureHandle&& other) {
  if (this != &other) {
    // Ends the capture this handle already held. Without it, assigning over a thread that is still
    // joinable would terminate the program.
    release();
    stop = std::move(other.stop);
    state = std::move(other.state);
    thread = std::move(other.thread);
    // Moving from an optional leaves it engaged with a moved-from value, so both are cleared to
    // leave `other` plainly empty.
    other.stop.reset();
    other.thread.reset();
  }
  return *this;
}

CaptureHandle::~CaptureHandle() { release(); }

void CaptureHandle::release() {
  stop.reset();  // the last sender gone closes the stop channel: the capture thread drops its stream and ends
  // Destroying a joinable std::thread terminates the program; detaching lets the capture thread
  // finish alone. It owns its share of the state, so the handle may go first.
  if (thread && thread->joinable()) thread->detach();
  thread.reset();
}

bool is_hands_free_device(const std::string& name) { return platform::named_as_hands_free(name); }

std::variant<OpenedDevice, std::string> open_capture_device(const CaptureSource& source,
                                                            const std::shared_ptr<platform::AudioSystem>& audio) {
  if (!audio) {
    if (std::holds_alternative<SystemAudioSource>(source)) return std::string("No speakers or headphones found");
    return std::string("No microphone found");
  }
  auto chosen = std::holds_alternative<SystemAudioSource>(source)
                    ? open_system_audio(*audio)
                    : open_microphone(*audio, std::get<MicrophoneSource>(source).name);
  // Applies to both sources: any failure to choose a device is replaced by the sound service text
  // when that service does not answer.
  if (auto* error = std::get_if<std::string>(&chosen)) return start_error(*audio, std::move(*error));
  return chosen;
}

void process_capture_chunk(CaptureCallbackState& cb, std::span<const float> buffer) {
  const std::size_t channels = std::max(cb.channels, 1u);
  // Rounds up so a cut-off last frame still counts: 5 samples in 2 channels make 3 frames. The
  // last then holds one sample, still divided by 2.
  const std::size_t n = (buffer.size() + channels - 1) / channels;
  std::vector<float> mono(n);
  for (std::size_t frame = 0; frame < n; ++frame) {
    float sum = 0;
    for (std::size_t at = frame * channels; at < std::min(buffer.size(), (frame + 1) * channels); ++at)
      sum += buffer[at];
    mono[frame] = sum / static_cast<float>(channels);
  }

  std::vector<float> out;
  // Room for the expected output plus a little for rounding: 480 frames at 48000 Hz become about
  // 160 samples.
  out.reserve(static_cast<std::size_t>(n * kCaptureRate / std::max(cb.resampler.rate, 1u)) + 2);
  resample(cb.resampler, mono, out);
  // A very short buffer may yield no output sample; returning here avoids dividing by zero below
  // and leaves the level as it was.
  if (out.empty()) return;

  double squares = 0;
  float loudest = 0;
  for (float x : out) {
    squares += static_cast<double>(x) * x;
    if (std::abs(x) > loudest) loudest = std::abs(x);  // NaN never compares greater
  }
  double rms = std::sqrt(squares / static_cast<double>(out.size()));
  // The floor keeps log10 away from zero on silence. With this argument order std::max also
  // returns the floor when `rms` is NaN.
  double g = std::log10(std::max(0.000001, rms));

  // Taken only after the mixing and resampling, so readers of the level or samples are not held up
  // by that work.
  std::lock_guard guard(cb.state->lock);
  auto& state = *cb.state;
  state.peak = std::max(state.peak, loudest);
  // Must come before `voicing` is read, so that the level reflects this buffer.
  track_voice_activity(state.tracker, out);
  float v = state.tracker.voicing;
  // Maps -55 dB to 0 and -10 dB to 1. An rms of 0.1 is -20 dB, giving 35 / 45, about 0.78.
  float loudness = std::clamp(static_cast<float>((20 * g + 55) / 45), 0.0f, 1.0f);
  // Unvoiced sound keeps 35% of its loudness, so 0.78 shows as about 0.27; from a voicing of about
  // 0.71 upwards the full loudness shows.
  state.level = loudness * (0.35f + 0.65f * std::min(1.4f * v, 1.0f));
  // A faulty device's NaN or infinite samples are kept as silence: a single one in a recording
  // leaves the recogniser nothing to read in the whole of it.
  const auto added = state.samples.insert(state.samples.end(), out.begin(), out.end());
  // `added` is the iterator returned by the insert, so it is valid even if the vector was
  // reallocated, and only the new samples are scanned.
  std::replace_if(added, state.samples.end(), [](float x) { return !std::isfinite(x); }, 0.0f);
}

void capture_input_f32(CaptureCallbackState& cb, std::span<const float> buffer) { process_capture_chunk(cb, buffer); }

void capture_input_i16(CaptureCallbackState& cb, std::span<const std::int16_t> buffer) {
  std::vector<float> converted(buffer.size());
  // Full scale maps to -1 up to just under 1: -32768 gives -1.0 and 16384 gives 0.5.
  std::transform(buffer.begin(), buffer.end(), converted.begin(), [](std::int16_t x) { return x / 32768.0f; });
  process_capture_chunk(cb, converted);
}

void capture_input_u16(CaptureCallbackState& cb, std::span<const std::uint16_t> buffer) {
  std::vector<float> converted(buffer.size());
  // Unsigned samples have their silence at 32768, which is subtracted first: 0 becomes -1.0 and
  // 32768 becomes 0.
  std::transform(buffer.begin(), buffer.end(), converted.begin(),
                 [](std::uint16_t x) { return (static_cast<float>(x) - 32768.0f) / 32768.0f; });
  process_capture_chunk(cb, converted);
}

void audio_error_callback(const std::string& error) { write_stderr("audio error: " + error + "\n"); }

void capture_stream_error(CaptureState& state, const std::string& error) {
  audio_error_callback(error);
  // Errors that do not end the stream are only logged and leave the state alone.
  if (!platform::stream_has_ended(error)) return;
  const auto now = platform::current().clock->now();
  std::lock_guard guard(state.lock);
  state.lost = CaptureLoss{error, now};
  // No further buffer will update the level, so the last value would otherwise stay on show.
  state.level = 0;
}

std::variant<CaptureHandle, std::string> start_capture(CaptureSource source) {
  return start_capture(std::move(source), platform::current().audio);
}

std::variant<CaptureHandle, std::string> start_capture(CaptureSource source,
                                                       std::shared_ptr<platform::AudioSystem> audio) {
  auto state = std::make_shared<CaptureState>();
  auto [stop_sender, stop_receiver] = make_channel<StopSignal>();
  std::promise<std::optional<std::string>> ready;
  auto answer = ready.get_future();
  std::thread thread;
  try {
    // The promise moves into the thread, so if the thread ends without answering, its destruction
    // wakes the waiting future with an error instead of leaving it blocked.
    thread = std::thread([source = std::move(source), audio = std::move(audio), stop = std::move(stop_receiver),
                          ready = std::move(ready), state]() mutable {
      try {
        capture_thread(std::move(source), std::move(audio), std::move(stop), std::move(ready), std::move(state));
      } catch (...) {
        // The ready promise dies unanswered; the starter reports the stopped thread.
      }
    });
  } catch (const std::system_error&) {
    return std::string("Microphone thread stopped");
  }
  std::optional<std::string> error;
  try {
    error = answer.get();
  } catch (const std::future_error&) {
    error = "Microphone thread stopped";
  }
  if (error) {
    // After a failed start the thread has nothing left but to unwind, so it is let go rather than
    // joined.
    thread.detach();
    return *error;
  }
  CaptureHandle handle;
  handle.stop.emplace(std::move(stop_sender));
  handle.state = std::move(state);
  handle.thread.emplace(std::move(thread));
  return handle;
}

void signal_capture_stop(CaptureHandle& handle) {
  // Clearing the optional after the move makes a second call do nothing, which lets stop_capture
  // follow an earlier signal.
  if (auto sender = std::move(handle.stop)) {
    handle.stop.reset();
    sender->send(StopSignal{});  // a failed send is ignored: the thread is ending anyway
  }
}

std::vector<float> stop_capture(CaptureHandle handle) {
  signal_capture_stop(handle);
  if (auto thread = std::move(handle.thread)) {
    handle.thread.reset();
    // The join comes before the samples are taken, so those that arrive while the stream is
    // closing are included.
    if (thread->joinable()) thread->join();
  }
  std::vector<float> samples;
  {
    std::lock_guard guard(handle.state->lock);
    // Swapping hands over the buffer without copying and leaves the shared state empty. The handle
    // must still have its state here.
    samples.swap(handle.state->samples);
  }
  return samples;
}

std::vector<std::string> input_device_names() { return input_device_names(platform::current().audio); }

std::vector<std::string> input_device_names(const std::shared_ptr<platform::AudioSystem>& audio) {
  std::vector<std::string> names;
  if (!audio) return names;
  auto list = audio->input_devices();
  if (!list) return names;
  for (auto& device : *list.value)
    if (auto name = device->name()) names.push_back(*name);
  return names;
}

}  // namespace quintava
