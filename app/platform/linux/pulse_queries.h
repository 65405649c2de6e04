#pragma once
// Questions to the sound server, asked under a connection's lock and answered by the deadline: the
// default devices, the sinks and sources, and who records from which source.
#include <pulse/sample.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/linux/pulse_connection.h"

namespace quintava::platform::lnx {

// A sink (output device) or source (input device) as the server describes it.
struct PulseDeviceInfo {
  enum class Kind { source, sink };
  Kind kind = Kind::source;
  std::uint32_t index = 0;
  std::string server_name;  // what streams connect to
  std::string description;  // what people see
  pa_sample_spec spec{};
  std::string monitor;      // a sink's monitor source, which records what it plays
  bool is_monitor = false;  // a source that records a sink
  // What the server says of the device's hardware, each empty when it says nothing.
  std::string bus;          // "device.bus": "usb", "pci", "bluetooth" ...
  std::string api;          // "device.api": "alsa", "bluez5" ...
  std::string form_factor;  // "device.form_factor": "internal", "headset", "hands-free", "webcam" ...
  // The Bluetooth profile it runs in ("bluetooth.protocol" on PulseAudio, "api.bluez5.profile" on
  // PipeWire), else its card's profile ("device.profile.name").
  std::string profile;
};

// The server's default sink and source names (empty when it has none).
struct ServerDefaults {
  std::string sink;
  std::string source;
};

// A stream recording from a source.
struct RecordingStream {
  std::uint32_t client = 0;  // the client's index (PA_INVALID_INDEX for a stream of no client)
  std::uint32_t source = 0;  // the source's index
  bool corked = false;       // paused: records nothing now
};

// A client of the server, with what it says about its process.
struct ServerClient {
  std::uint32_t index = 0;
  std::string process_id;  // "application.process.id"
  std::string binary;      // "application.process.binary"
  std::string machine_id;  // "application.process.machine_id"
  std::string name;        // "application.name"
};

template <class T>
using Answer = std::variant<T, std::string>;

// Each of these is called under the connection's lock; an error text when the server does not answer.
Answer<ServerDefaults> query_defaults(PulseConnection& connection, Deadline deadline);
Answer<std::vector<PulseDeviceInfo>> query_sources(PulseConnection& connection, Deadline deadline);
Answer<std::vector<PulseDeviceInfo>> query_sinks(PulseConnection& connection, Deadline deadline);
// The sink or source of that name; nothing when the server has none (or does not answer).
std::optional<PulseDeviceInfo> query_device(PulseConnection& connection, PulseDeviceInfo::Kind kind,
                                            const std::string& server_name, Deadline deadline);
Answer<std::vector<RecordingStream>> query_recording_streams(PulseConnection& connection, Deadline deadline);
Answer<std::vector<ServerClient>> query_clients(PulseConnection& connection, Deadline deadline);

}  // namespace quintava::platform::lnx
