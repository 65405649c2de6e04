#pragma once
// The audio devices of the sound server: its sources are the input devices (the monitors of sinks
// are not: they are how an output device is recorded), its sinks the output devices, each named by
// its description, with the server's sample format, rate and channels as its default configuration.
// Recording from a sink records its monitor: what the sink plays (the other side of a call).
#include <memory>
#include <mutex>

#include "platform/audio.h"
#include "platform/linux/pulse_connection.h"
#include "platform/linux/pulse_queries.h"

namespace quintava::platform::lnx {

// The sample type that a device's default configuration offers: the server's own where the capture
// takes it (16-bit signed, 32-bit float), else 32-bit float, which the server converts any format to.
SampleType offered_sample_type(pa_sample_format_t format);

class PulseDevice : public AudioDevice {
 public:
  explicit PulseDevice(PulseDeviceInfo info);

  std::optional<std::string> name() const override;
  bool supports_input() const override;
  AudioResult<StreamConfig> default_input_config() const override;
  AudioResult<StreamConfig> default_output_config() const override;
  AudioResult<std::unique_ptr<AudioStream>> build_input_stream(const StreamConfig& config, InputCallback data,
                                                               StreamErrorCallback error) override;
  AudioResult<std::unique_ptr<AudioStream>> build_output_stream(const StreamConfig& config, OutputCallback data,
                                                                StreamErrorCallback error) override;

  const PulseDeviceInfo& info() const { return info_; }

 private:
  StreamConfig config() const;

  PulseDeviceInfo info_;
};

class PulseAudioSystem : public AudioSystem {
 public:
  std::shared_ptr<AudioDevice> default_input_device() override;
  std::shared_ptr<AudioDevice> default_output_device() override;
  AudioResult<std::vector<std::shared_ptr<AudioDevice>>> input_devices() override;

  // Every output device, in the server's order; may fail.
  AudioResult<std::vector<std::shared_ptr<AudioDevice>>> output_devices();
  // The sink or source of this server name, or null.
  std::shared_ptr<AudioDevice> device_named(PulseDeviceInfo::Kind kind, const std::string& server_name);

 private:
  // Under lock_: a working connection (made again when there is none or the server went away), or
  // why there is none.
  std::variant<PulseConnection*, std::string> connection();
  // The server's default sink or source; null when it has none, or the server does not answer.
  std::shared_ptr<AudioDevice> default_device(PulseDeviceInfo::Kind kind);

  std::mutex lock_;  // guards connection_; taken before the connection's own lock
  std::unique_ptr<PulseConnection> connection_;
};

}  // namespace quintava::platform::lnx
