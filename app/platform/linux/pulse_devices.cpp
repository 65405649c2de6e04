#include "platform/linux/pulse_devices.h"

#include "platform/linux/pulse_streams.h"

namespace quintava::platform::lnx {

namespace {

using Devices = std::vector<std::shared_ptr<AudioDevice>>;
using DevicesResult = AudioResult<Devices>;

DevicesResult as_devices(Answer<std::vector<PulseDeviceInfo>> answer, bool keep_monitors) {
  if (auto* why = std::get_if<std::string>(&answer)) return DevicesResult::fail(*why);
  Devices out;
  for (auto& info : std::get<std::vector<PulseDeviceInfo>>(answer))
    if (keep_monitors || !info.is_monitor) out.push_back(std::make_shared<PulseDevice>(std::move(info)));
  return DevicesResult::ok(std::move(out));
}

}  // namespace

SampleType offered_sample_type(pa_sample_format_t format) {
  return format == PA_SAMPLE_S16NE ? SampleType::I16 : SampleType::F32;
}

PulseDevice::PulseDevice(PulseDeviceInfo info) : info_(std::move(info)) {}

std::optional<std::string> PulseDevice::name() const { return info_.description; }

bool PulseDevice::supports_input() const { return info_.kind == PulseDeviceInfo::Kind::source; }

StreamConfig PulseDevice::config() const {
  return {info_.spec.channels, info_.spec.rate, offered_sample_type(info_.spec.format)};
}

AudioResult<StreamConfig> PulseDevice::default_input_config() const {
  if (info_.kind != PulseDeviceInfo::Kind::source) return AudioResult<StreamConfig>::fail("the device records nothing");
  return AudioResult<StreamConfig>::ok(config());
}

AudioResult<StreamConfig> PulseDevice::default_output_config() const {
  if (info_.kind != PulseDeviceInfo::Kind::sink) return AudioResult<StreamConfig>::fail("the device plays nothing");
  return AudioResult<StreamConfig>::ok(config());
}

AudioResult<std::unique_ptr<AudioStream>> PulseDevice::build_input_stream(const StreamConfig& config, InputCallback data,
                                                                          StreamErrorCallback error) {
  const bool sink = info_.kind == PulseDeviceInfo::Kind::sink;
  return open_record_stream(sink ? info_.monitor : info_.server_name, config, std::move(data), std::move(error));
}

AudioResult<std::unique_ptr<AudioStream>> PulseDevice::build_output_stream(const StreamConfig& config,
                                                                           OutputCallback data,
                                                                           StreamErrorCallback error) {
  if (info_.kind != PulseDeviceInfo::Kind::sink)
    return AudioResult<std::unique_ptr<AudioStream>>::fail("the device plays nothing");
  return open_playback_stream(info_.server_name, config, std::move(data), std::move(error));
}

std::variant<PulseConnection*, std::string> PulseAudioSystem::connection() {
  if (connection_) {
    bool usable;
    {
      PulseConnection::Lock locked(*connection_);
      usable = connection_->usable();
    }
    if (usable) return connection_.get();
    connection_.reset();
  }
  auto opened = PulseConnection::open("Quintava", deadline_in(server_patience));
  if (auto* why = std::get_if<std::string>(&opened)) return *why;
  connection_ = std::move(std::get<std::unique_ptr<PulseConnection>>(opened));
  return connection_.get();
}

std::shared_ptr<AudioDevice> PulseAudioSystem::default_device(PulseDeviceInfo::Kind kind) {
  std::lock_guard guard(lock_);
  auto usable = connection();
  auto** server = std::get_if<PulseConnection*>(&usable);
  if (!server) return nullptr;
  PulseConnection::Lock locked(**server);
  const auto deadline = deadline_in(server_patience);
  auto defaults = query_defaults(**server, deadline);
  auto* names = std::get_if<ServerDefaults>(&defaults);
  if (!names) return nullptr;
  const std::string& name = kind == PulseDeviceInfo::Kind::sink ? names->sink : names->source;
  if (name.empty()) return nullptr;
  auto device = query_device(**server, kind, name, deadline);
  // The server makes a sink's monitor the default source when it has no microphone: that records
  // the speakers, not the user.
  if (!device || device->is_monitor) return nullptr;
  return std::make_shared<PulseDevice>(std::move(*device));
}

std::shared_ptr<AudioDevice> PulseAudioSystem::default_input_device() {
  return default_device(PulseDeviceInfo::Kind::source);
}

std::shared_ptr<AudioDevice> PulseAudioSystem::default_output_device() {
  return default_device(PulseDeviceInfo::Kind::sink);
}

AudioResult<std::vector<std::shared_ptr<AudioDevice>>> PulseAudioSystem::input_devices() {
  std::lock_guard guard(lock_);
  auto usable = connection();
  if (auto* why = std::get_if<std::string>(&usable)) return DevicesResult::fail(*why);
  auto* server = std::get<PulseConnection*>(usable);
  PulseConnection::Lock locked(*server);
  return as_devices(query_sources(*server, deadline_in(server_patience)), false);
}

AudioResult<std::vector<std::shared_ptr<AudioDevice>>> PulseAudioSystem::output_devices() {
  std::lock_guard guard(lock_);
  auto usable = connection();
  if (auto* why = std::get_if<std::string>(&usable)) return DevicesResult::fail(*why);
  auto* server = std::get<PulseConnection*>(usable);
  PulseConnection::Lock locked(*server);
  return as_devices(query_sinks(*server, deadline_in(server_patience)), true);
}

std::shared_ptr<AudioDevice> PulseAudioSystem::device_named(PulseDeviceInfo::Kind kind,
                                                            const std::string& server_name) {
  std::lock_guard guard(lock_);
  auto usable = connection();
  auto** server = std::get_if<PulseConnection*>(&usable);
  if (!server) return nullptr;
  PulseConnection::Lock locked(**server);
  auto device = query_device(**server, kind, server_name, deadline_in(server_patience));
  if (!device) return nullptr;
  return std::make_shared<PulseDevice>(std::move(*device));
}

}  // namespace quintava::platform::lnx
