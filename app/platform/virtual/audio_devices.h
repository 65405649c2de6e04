#pragma once
// The virtual desktop's audio devices, also used by tests: named devices with default configurations,
// input streams that play queued sound (fed samples or WAV files) on their own thread at a chosen
// pace, loopback recording of an output device, and output streams whose sound is recorded.
// Faults can be injected: unreadable names and configurations, streams that fail to build or
// start, a failing device list, and errors raised while a stream runs.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio.h"

namespace quintava::platform::virt {

struct VirtualDeviceSetup {
  std::optional<std::string> name;  // nothing: the name cannot be read
  bool input = true;                // offers input configurations (listed among the input devices)
  StreamConfig input_config{1, 48000, SampleType::F32};
  std::string input_config_error;  // non-empty: the default input configuration cannot be read
  StreamConfig output_config{2, 48000, SampleType::F32};
  std::string output_config_error;  // non-empty: the default output configuration cannot be read
  std::string build_error;          // non-empty: building a stream fails with this text
  std::string play_error;           // non-empty: starting a stream fails with this text
  std::size_t buffer_frames = 480;  // frames per buffer
  // Pace of the streams: 1 is real time, 10 ten times faster. 0 lets input streams deliver as
  // fast as their callback takes the buffers; output streams then keep real time.
  double speed = 1.0;
  // With nothing queued, input streams deliver silence at their pace instead of waiting.
  bool silence_when_idle = false;
  // Output streams' sound is kept for this many seconds back (at the output configuration); older
  // sound is only counted, so a device that plays all day holds no more than this.
  double played_window_seconds = 10.0;
  // Most samples input streams may have queued; a feed past it is refused.
  std::size_t max_queued = 16 * 1024 * 1024;
};

// What a device's streams share with it.
struct DeviceCore;

class VirtualAudioDevice : public AudioDevice {
 public:
  explicit VirtualAudioDevice(VirtualDeviceSetup setup);
  ~VirtualAudioDevice() override;

  std::optional<std::string> name() const override;
  bool supports_input() const override;
  AudioResult<StreamConfig> default_input_config() const override;
  AudioResult<StreamConfig> default_output_config() const override;
  AudioResult<std::unique_ptr<AudioStream>> build_input_stream(const StreamConfig& config, InputCallback data,
                                                               StreamErrorCallback error) override;
  AudioResult<std::unique_ptr<AudioStream>> build_output_stream(const StreamConfig& config, OutputCallback data,
                                                                StreamErrorCallback error) override;

  // Queues interleaved frames (in the channel count the streams are built with) for input streams
  // to deliver; on an output device this is the system's sound that loopback streams record. The
  // error text when the queue would grow past `max_queued` samples (nothing is queued then).
  std::optional<std::string> feed(const std::vector<float>& interleaved);
  // Queues a WAV file converted to the device's default configuration (input, else output); the
  // same limit holds for the converted sound, which is checked before it is made.
  std::optional<std::string> feed_wav(const std::string& path);
  // Waits until everything queued has been delivered and its callback has returned.
  bool wait_until_drained(std::chrono::milliseconds timeout);
  // The next buffer of every running stream is preceded by this error on its error callback.
  void inject_error(const std::string& text);
  // Interleaved samples that output streams on this device have played lately, in order: the last
  // `played_window_seconds` of them.
  std::vector<float> played() const;
  // Every sample output streams on this device have played.
  std::size_t played_count() const;
  // Streams that exist now (built and not yet dropped), and streams built so far.
  std::size_t live_streams() const;
  std::size_t built_streams() const;
  // The configuration the last stream was built with.
  std::optional<StreamConfig> last_stream_config() const;

 private:
  std::shared_ptr<DeviceCore> core_;
};

class VirtualAudioSystem : public AudioSystem {
 public:
  std::shared_ptr<AudioDevice> default_input_device() override;
  std::shared_ptr<AudioDevice> default_output_device() override;
  AudioResult<std::vector<std::shared_ptr<AudioDevice>>> input_devices() override;
  // The devices of the machine it stands for are always there to ask: it always answers.
  bool sound_service_answers() override { return true; }

  // Adds a device at the end of the system's list.
  std::shared_ptr<VirtualAudioDevice> add_device(VirtualDeviceSetup setup);
  void set_default_input(std::shared_ptr<VirtualAudioDevice> device);
  void set_default_output(std::shared_ptr<VirtualAudioDevice> device);
  // A non-empty text makes listing the devices fail with it.
  void set_list_error(std::string text);

 private:
  std::mutex lock_;
  std::vector<std::shared_ptr<VirtualAudioDevice>> devices_;
  std::shared_ptr<VirtualAudioDevice> default_input_;
  std::shared_ptr<VirtualAudioDevice> default_output_;
  std::string list_error_;
};

// The audio of a machine without test set-up: a default microphone and default speakers, both in
// real time, the microphone delivering silence until sound is fed to it.
std::shared_ptr<VirtualAudioSystem> make_virtual_audio();

}  // namespace quintava::platform::virt
