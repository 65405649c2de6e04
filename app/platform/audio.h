#pragma once
// Audio devices and streams: the part of the platform that records and plays sound.
// A stream runs its callbacks on a thread of its own; dropping the stream stops it, and no
// callback runs once its destructor has returned.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quintava::platform {

// The sample type a device offers by default; `Other` stands for any type we do not handle.
enum class SampleType { I16, U16, F32, Other };

// A device's default stream configuration.
struct StreamConfig {
  std::uint16_t channels = 1;
  std::uint32_t sample_rate = 48000;
  SampleType sample_type = SampleType::F32;
};

// A value or the library's description of why there is none.
template <class T>
struct AudioResult {
  std::optional<T> value;
  std::string error;

  static AudioResult ok(T v) { return AudioResult{std::move(v), {}}; }
  static AudioResult fail(std::string text) { return AudioResult{std::nullopt, std::move(text)}; }
  explicit operator bool() const { return value.has_value(); }
};

// Data callbacks of an input stream, one per sample type; the alternative chosen decides the
// sample type of the stream. Each buffer holds interleaved frames.
using InputI16Callback = std::function<void(std::span<const std::int16_t>)>;
using InputU16Callback = std::function<void(std::span<const std::uint16_t>)>;
using InputF32Callback = std::function<void(std::span<const float>)>;
using InputCallback = std::variant<InputI16Callback, InputU16Callback, InputF32Callback>;
// Data callback of an output stream: fills the interleaved 32-bit float buffer it is given.
using OutputCallback = std::function<void(std::span<float>)>;
// Error callback of a stream: the library's description of a fault while the stream runs.
using StreamErrorCallback = std::function<void(const std::string&)>;
// What the error callback receives when the stream's device goes away while it runs (unplugged, or
// removed by the system); the stream then delivers nothing more.
inline constexpr const char* device_gone_error = "The device is no longer available";
// What the error callback receives when the sound server itself goes away while the stream runs (it
// ended or restarted); the stream then delivers nothing more. A new stream may work once the server
// is back.
inline constexpr const char* sound_server_gone_error = "The connection to the sound server was lost";

// Whether an error that a stream's error callback received means that the stream delivers nothing
// more (the other errors are faults it goes on after).
inline bool stream_has_ended(std::string_view error) {
  return error == device_gone_error || error == sound_server_gone_error;
}

// Whether a device's name says that it is a hands-free headset: lower-cased, it contains
// "hands-free", "headset", "airpods" or "bluetooth".
bool named_as_hands_free(std::string_view name);

// A built stream. Destroying it stops it.
class AudioStream {
 public:
  virtual ~AudioStream() = default;
  // Starts delivering buffers; answers the library's error text when it cannot.
  virtual std::optional<std::string> play() = 0;
};

class AudioDevice {
 public:
  virtual ~AudioDevice() = default;
  // The device's name, or nothing when it cannot be read.
  virtual std::optional<std::string> name() const = 0;
  // Whether the device offers at least one input configuration.
  virtual bool supports_input() const = 0;
  // Whether the device is a hands-free headset (a headset's microphone, which records the voice in
  // the narrow band of a telephone). By default its name says so (named_as_hands_free); a desktop
  // that knows more of its devices answers from that too. A device whose name cannot be read and of
  // which nothing else is known is not one.
  virtual bool is_hands_free_headset() const;
  // The default configuration for recording from the device.
  virtual AudioResult<StreamConfig> default_input_config() const = 0;
  // The default configuration for playing on the device.
  virtual AudioResult<StreamConfig> default_output_config() const = 0;
  // Builds an input stream with the config's channels and rate; on an output device it records
  // what the device plays (loopback).
  virtual AudioResult<std::unique_ptr<AudioStream>> build_input_stream(const StreamConfig& config,
                                                                       InputCallback data,
                                                                       StreamErrorCallback error) = 0;
  // Builds an output stream of 32-bit float samples with the config's channels and rate.
  virtual AudioResult<std::unique_ptr<AudioStream>> build_output_stream(const StreamConfig& config,
                                                                        OutputCallback data,
                                                                        StreamErrorCallback error) = 0;
};

class AudioSystem {
 public:
  virtual ~AudioSystem() = default;
  // The default recording device, or null when there is none.
  virtual std::shared_ptr<AudioDevice> default_input_device() = 0;
  // The default playback device, or null when there is none.
  virtual std::shared_ptr<AudioDevice> default_output_device() = 0;
  // Every device that supports input, in the system's order; may fail.
  virtual AudioResult<std::vector<std::shared_ptr<AudioDevice>>> input_devices() = 0;
  // Whether the system's sound service answers now. Where it does not (the sound server of a
  // desktop has stopped, or has not come yet) there are no devices until it does; the answer tells
  // that apart from a system that answers without a microphone. Never waits long: at most while the
  // service is being joined.
  virtual bool sound_service_answers() = 0;
};

}  // namespace quintava::platform
