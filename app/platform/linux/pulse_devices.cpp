/*
 * Presents the sound server's sinks and sources as devices that can be listed, described and
 * opened as streams. PulseAudioSystem gets a connection from its PulseServer, asks its questions
 * under the connection's lock, and wraps each answer in a PulseDevice that owns the description
 * and shares the server. A device asks for the connection again when a stream is built, so it does
 * not depend on the one it was found through. Without a connection, lookups of one device give
 * null, while lists and streams give the reason as an error.
 */
#include "platform/linux/pulse_devices.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "platform/linux/pulse_streams.h"

namespace quintava::platform::lnx {

namespace {

using Devices = std::vector<std::shared_ptr<AudioDevice>>;
using DevicesResult = AudioResult<Devices>;

// Changes ASCII letters alone, whatever the locale; the bytes of other UTF-8 characters pass
// through as they are.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return text;
}

// Matches parts of words and minds case, so callers lower the text first.
bool has_any(const std::string& text, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view word) { return text.find(word) != std::string::npos; });
}

}  // namespace

// S16NE is 16-bit in this machine's byte order; 16-bit samples in the opposite order therefore get
// F32 too.
SampleType offered_sample_type(pa_sample_format_t format) {
  return format == PA_SAMPLE_S16NE ? SampleType::I16 : SampleType::F32;
}

// With bus "bluetooth" and form factor "headset", profile "headset-head-unit" gives true, but
// "a2dp-sink" gives false: a headset playing music is not in its telephone mode.
bool is_bluetooth_hands_free(const PulseDeviceInfo& info) {
  const bool bluetooth = lower(info.bus) == "bluetooth" || has_any(lower(info.api), {"bluez"}) ||
                         info.server_name.starts_with("bluez_");
  if (!bluetooth) return false;
  // A named profile decides alone; the form factor is looked at only when there is none.
  if (!info.profile.empty())
    return has_any(lower(info.profile), {"head_unit", "head-unit", "headset", "handsfree", "hands-free",
                                         "hands_free", "hsp", "hfp"});
  // Compared whole, unlike the profile: "headphone" or "headset-x" does not count.
  const std::string form = lower(info.form_factor);
  return form == "headset" || form == "hands-free" || form == "handsfree";
}

// The share of the server keeps its thread running for as long as any device made from it exists.
PulseDevice::PulseDevice(PulseDeviceInfo info, std::shared_ptr<PulseServer> server)
    : info_(std::move(info)), server_(std::move(server)) {}

std::optional<std::string> PulseDevice::name() const { return info_.description; }

// True for a monitor source as well. A sink says false, although build_input_stream can record it
// through its monitor.
bool PulseDevice::supports_input() const { return info_.kind == PulseDeviceInfo::Kind::source; }

// What the server says comes first; the base class's own test is asked only when that finds
// nothing.
bool PulseDevice::is_hands_free_headset() const {
  return is_bluetooth_hands_free(info_) || AudioDevice::is_hands_free_headset();
}

StreamConfig PulseDevice::config() const {
  return {info_.spec.channels, info_.spec.rate, offered_sample_type(info_.spec.format)};
}

// Fails for a sink even though its monitor can be recorded; a sink's format is had from
// default_output_config.
AudioResult<StreamConfig> PulseDevice::default_input_config() const {
  if (info_.kind != PulseDeviceInfo::Kind::source) return AudioResult<StreamConfig>::fail("the device records nothing");
  return AudioResult<StreamConfig>::ok(config());
}

AudioResult<StreamConfig> PulseDevice::default_output_config() const {
  if (info_.kind != PulseDeviceInfo::Kind::sink) return AudioResult<StreamConfig>::fail("the device plays nothing");
  return AudioResult<StreamConfig>::ok(config());
}

// Takes either kind of device: a source is recorded under its own name, a sink under its monitor's
// name. Getting the connection may wait for a try that is under way.
AudioResult<std::unique_ptr<AudioStream>> PulseDevice::build_input_stream(const StreamConfig& config, InputCallback data,
                                                                          StreamErrorCallback error) {
  auto connection = server_->connection();
  if (auto* why = std::get_if<std::string>(&connection)) return AudioResult<std::unique_ptr<AudioStream>>::fail(*why);
  const bool sink = info_.kind == PulseDeviceInfo::Kind::sink;
  return open_record_stream(std::get<std::shared_ptr<PulseConnection>>(std::move(connection)),
                            sink ? info_.monitor : info_.server_name, config, std::move(data), std::move(error));
}

AudioResult<std::unique_ptr<AudioStream>> PulseDevice::build_output_stream(const StreamConfig& config,
                                                                           OutputCallback data,
                                                                           StreamErrorCallback error) {
  using R = AudioResult<std::unique_ptr<AudioStream>>;
  // Checked before the connection is asked for, so the wrong kind of device fails without waiting
  // for the server.
  if (info_.kind != PulseDeviceInfo::Kind::sink) return R::fail("the device plays nothing");
  auto connection = server_->connection();
  if (auto* why = std::get_if<std::string>(&connection)) return R::fail(*why);
  return open_playback_stream(std::get<std::shared_ptr<PulseConnection>>(std::move(connection)), info_.server_name,
                              config, std::move(data), std::move(error));
}

PulseAudioSystem::PulseAudioSystem() : PulseAudioSystem(std::make_shared<PulseServer>()) {}

PulseAudioSystem::PulseAudioSystem(std::shared_ptr<PulseServer> server) : server_(std::move(server)) {}

bool PulseAudioSystem::sound_service_answers() { return server_->answers(); }

// Takes two questions: the defaults give only a name, which is then looked up among the sinks or
// sources. Null covers every failure, so a caller cannot tell a missing device from a silent
// server.
std::shared_ptr<AudioDevice> PulseAudioSystem::default_device(PulseDeviceInfo::Kind kind) {
  auto usable = server_->connection();
  auto* server = std::get_if<std::shared_ptr<PulseConnection>>(&usable);
  if (!server) return nullptr;
  std::optional<PulseDeviceInfo> device;
  {
    PulseConnection::Lock locked(**server);
    // One deadline serves both questions, so the second gets only the time that the first left
    // over.
    const auto deadline = deadline_in(server_patience);
    auto defaults = query_defaults(**server, deadline);
    auto* names = std::get_if<ServerDefaults>(&defaults);
    if (!names) return nullptr;
    const std::string& name = kind == PulseDeviceInfo::Kind::sink ? names->sink : names->source;
    if (name.empty()) return nullptr;
    device = query_device(**server, kind, name, deadline);
  }
  // The server makes a sink's monitor the default source when it has no microphone: that records
  // the speakers, not the user.
  if (!device || device->is_monitor) return nullptr;
  return std::make_shared<PulseDevice>(std::move(*device), server_);
}

std::shared_ptr<AudioDevice> PulseAudioSystem::default_input_device() {
  return default_device(PulseDeviceInfo::Kind::source);
}

std::shared_ptr<AudioDevice> PulseAudioSystem::default_output_device() {
  return default_device(PulseDeviceInfo::Kind::sink);
}

// Monitors are dropped from sources only; an empty list is a success, not an error.
AudioResult<std::vector<std::shared_ptr<AudioDevice>>> PulseAudioSystem::devices(PulseDeviceInfo::Kind kind) {
  auto usable = server_->connection();
  if (auto* why = std::get_if<std::string>(&usable)) return DevicesResult::fail(*why);
  auto& server = std::get<std::shared_ptr<PulseConnection>>(usable);
  // Declared outside the block so that the lock is released before the devices are built.
  Answer<std::vector<PulseDeviceInfo>> answer;
  {
    PulseConnection::Lock locked(*server);
    const auto deadline = deadline_in(server_patience);
    answer = kind == PulseDeviceInfo::Kind::sink ? query_sinks(*server, deadline) : query_sources(*server, deadline);
  }
  if (auto* why = std::get_if<std::string>(&answer)) return DevicesResult::fail(*why);
  Devices out;
  for (auto& info : std::get<std::vector<PulseDeviceInfo>>(answer))
    if (kind == PulseDeviceInfo::Kind::sink || !info.is_monitor)
      out.push_back(std::make_shared<PulseDevice>(std::move(info), server_));
  return DevicesResult::ok(std::move(out));
}

AudioResult<std::vector<std::shared_ptr<AudioDevice>>> PulseAudioSystem::input_devices() {
  return devices(PulseDeviceInfo::Kind::source);
}

AudioResult<std::vector<std::shared_ptr<AudioDevice>>> PulseAudioSystem::output_devices() {
  return devices(PulseDeviceInfo::Kind::sink);
}

// Unlike default_device, this also returns a monitor when its name is asked for, since the caller
// chose it. The name is the server's own, not the description that name() gives.
std::shared_ptr<AudioDevice> PulseAudioSystem::device_named(PulseDeviceInfo::Kind kind,
                                                            const std::string& server_name) {
  auto usable = server_->connection();
  auto* server = std::get_if<std::shared_ptr<PulseConnection>>(&usable);
  if (!server) return nullptr;
  std::optional<PulseDeviceInfo> device;
  {
    PulseConnection::Lock locked(**server);
    device = query_device(**server, kind, server_name, deadline_in(server_patience));
  }
  if (!device) return nullptr;
  return std::make_shared<PulseDevice>(std::move(*device), server_);
}

}  // namespace quintava::platform::lnx
