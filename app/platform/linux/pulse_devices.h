#pragma once
// The audio devices of the sound server: its sources are the input devices (the monitors of sinks
// are not: they are how an output device is recorded), its sinks the output devices, each named by
// its description, with the server's sample format, rate and channels as its default configuration.
// Recording from a sink records its monitor: what the sink plays (the other side of a call). Every
// question and stream goes over the program's one connection to the server (pulse_server), and
// while the server does not answer there are no devices, at once.
#include <memory>

#include "platform/audio.h"
#include "platform/linux/pulse_queries.h"
#include "platform/linux/pulse_server.h"

namespace quintava::platform::lnx {

// The sample type that a device's default configuration offers: the server's own where the capture
// takes it (16-bit signed, 32-bit float), else 32-bit float, which the server converts any format to.
SampleType offered_sample_type(pa_sample_format_t format);

// Whether the server describes the device as a Bluetooth headset's microphone in its hands-free
// (telephone) profile: a Bluetooth device (its bus, its API bluez, or a bluez node name) whose profile
// is a headset or hands-free one (HSP/HFP: "headset_head_unit", "handsfree_head_unit",
// "headset-head-unit" ...), or, when it names no profile, whose form factor is a headset or
// hands-free one. Its name does not count here.
bool is_bluetooth_hands_free(const PulseDeviceInfo& info);

class PulseDevice : public AudioDevice {
 public:
  PulseDevice(PulseDeviceInfo info, std::shared_ptr<PulseServer> server);

  std::optional<std::string> name() const override;
  bool supports_input() const override;
  // A Bluetooth hands-free headset as the server describes it (whatever its name), or one whose
  // name says so.
  bool is_hands_free_headset() const override;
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
  std::shared_ptr<PulseServer> server_;
};

class PulseAudioSystem : public AudioSystem {
 public:
  // On a server followed by this system alone, or on the program's (shared with its other users).
  PulseAudioSystem();
  explicit PulseAudioSystem(std::shared_ptr<PulseServer> server);

  std::shared_ptr<AudioDevice> default_input_device() override;
  std::shared_ptr<AudioDevice> default_output_device() override;
  AudioResult<std::vector<std::shared_ptr<AudioDevice>>> input_devices() override;
  bool sound_service_answers() override;

  // Every output device, in the server's order; may fail.
  AudioResult<std::vector<std::shared_ptr<AudioDevice>>> output_devices();
  // The sink or source of this server name, or null.
  std::shared_ptr<AudioDevice> device_named(PulseDeviceInfo::Kind kind, const std::string& server_name);

  const std::shared_ptr<PulseServer>& server() const { return server_; }

 private:
  // The server's default sink or source; null when it has none, or the server does not answer.
  std::shared_ptr<AudioDevice> default_device(PulseDeviceInfo::Kind kind);
  AudioResult<std::vector<std::shared_ptr<AudioDevice>>> devices(PulseDeviceInfo::Kind kind);

  std::shared_ptr<PulseServer> server_;
};

}  // namespace quintava::platform::lnx
