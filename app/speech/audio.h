#pragma once
// Capture of a microphone or of the system's sound as mono 16 kHz float samples, with a live level,
// the peak and streaming voice activity. Each capture has a thread of its own that opens the device
// and keeps the stream alive; the stream's data callback converts, mixes down, resamples and
// appends under the capture's lock.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "common/channel.h"
#include "platform/audio.h"
#include "platform/clock.h"
#include "speech/resampler.h"
#include "speech/voice_activity.h"

namespace quintava {

// A microphone by name; the empty name asks for the automatic choice.
struct MicrophoneSource {
  std::string name;
};
// The sound sent to the default output device, recorded by loopback.
struct SystemAudioSource {};
using CaptureSource = std::variant<MicrophoneSource, SystemAudioSource>;

// Why a capture's stream ended for good, and when, on the platform's clock.
struct CaptureLoss {
  std::string why;  // the stream's error text
  platform::Clock::TimePoint at;
};

// What the data callback fills and the callers read, all under `lock`, held briefly.
struct CaptureState {
  CaptureState() { samples.reserve(960000); }

  std::mutex lock;
  std::vector<float> samples;  // mono 16 kHz, less whatever a caller took from the front
  VoiceTracker tracker;
  float level = 0;  // 0..1, the most recent buffer's level weighted by voicing
  float peak = 0;   // highest absolute sample value since the start
  // The name of the device the capture opened (empty when its name cannot be read); set before
  // the capture is running, so a message can say which microphone it was.
  std::string device;
  // Set when the stream ended for good (its device or the sound server went away): nothing more
  // arrives. Nothing while it runs.
  std::optional<CaptureLoss> lost;
};

// The message on a capture's stop channel.
struct StopSignal {};

// A running capture. `stop_capture` takes it over; dropping it also ends the capture, without
// waiting for the capture thread.
struct CaptureHandle {
  CaptureHandle() = default;
  CaptureHandle(CaptureHandle&&) = default;
  CaptureHandle& operator=(CaptureHandle&& other);
  ~CaptureHandle();

  std::optional<Sender<StopSignal>> stop;
  std::shared_ptr<CaptureState> state;
  std::optional<std::thread> thread;

 private:
  void release();
};

// The state owned by one stream's data callback.
struct CaptureCallbackState {
  std::shared_ptr<CaptureState> state;
  unsigned channels = 1;
  Resampler resampler;  // from the device's rate, carried from buffer to buffer
};

// A device chosen for a capture and its default stream configuration.
struct OpenedDevice {
  std::shared_ptr<platform::AudioDevice> device;
  platform::StreamConfig config;
};

// The start error of a capture while the platform's sound service does not answer (a desktop's
// sound server that stopped or has not come yet), in place of the error of the missing device.
inline constexpr const char* kSoundServiceSilent = "The sound server isn't answering";

// Starts a capture on the platform's audio (or the given one); blocks until the device answered.
std::variant<CaptureHandle, std::string> start_capture(CaptureSource source);
std::variant<CaptureHandle, std::string> start_capture(CaptureSource source,
                                                       std::shared_ptr<platform::AudioSystem> audio);

// Tells the capture thread to end its stream, without waiting: a caller with other work to do
// meanwhile, such as a dictation's stop, calls this first and `stop_capture` after it. Samples that
// arrive before the stream has ended are kept.
void signal_capture_stop(CaptureHandle& handle);

// Ends the capture, waits for its thread and hands back every sample it holds.
std::vector<float> stop_capture(CaptureHandle handle);

// Names of the input devices that can be chosen, in the system's order.
std::vector<std::string> input_device_names();
std::vector<std::string> input_device_names(const std::shared_ptr<platform::AudioSystem>& audio);

// Whether a device name, lower-cased, names a hands-free headset (the name rule that devices apply
// when they know nothing more of themselves: AudioDevice::is_hands_free_headset).
bool is_hands_free_device(const std::string& name);

// The device for a source and its default configuration, or an error text. The automatic choice
// asks each device whether it is a hands-free headset.
std::variant<OpenedDevice, std::string> open_capture_device(const CaptureSource& source,
                                                            const std::shared_ptr<platform::AudioSystem>& audio);

// Mixes down, resamples to 16 kHz and feeds one buffer of interleaved floats to the capture.
void process_capture_chunk(CaptureCallbackState& cb, std::span<const float> buffer);

void capture_input_f32(CaptureCallbackState& cb, std::span<const float> buffer);
void capture_input_i16(CaptureCallbackState& cb, std::span<const std::int16_t> buffer);
void capture_input_u16(CaptureCallbackState& cb, std::span<const std::uint16_t> buffer);

// Writes "audio error: " and the stream's error to standard error; the capture goes on.
void audio_error_callback(const std::string& error);

// A capture stream's error callback: writes the error as `audio_error_callback` does; an error that
// ends the stream is kept in the state's `lost` with the time of the platform's clock, and the
// level drops to 0. The capture still ends only when it is stopped.
void capture_stream_error(CaptureState& state, const std::string& error);

}  // namespace quintava
