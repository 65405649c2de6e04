/*
 * Asks the sound server for its defaults, devices, recordings and clients, and copies the replies
 * into the program's own types. The list questions share list(), which starts a request, waits in
 * complete() until the deadline and lets a converter turn each item into a plain struct. Callers
 * hold the connection's lock throughout. An answer is either the data or an error text that tells
 * a lost connection from a late reply.
 */
#include "platform/linux/pulse_queries.h"

#include <pulse/introspect.h>
#include <pulse/proplist.h>

#include "base/unicode.h"

namespace quintava::platform::lnx {

namespace {

// The items of one list request, filled by the library's callback on the loop's thread.
template <class Info, class Item>
struct ListRequest {
  // Turns one library item into the program's type; it must copy what it needs, because the
  // library's data lasts only for the callback.
  Item (*convert)(const Info&);
  std::vector<Item> items;

  // The library calls this once per item with eol 0, then once more without an item: positive at
  // the end of the list, negative on failure. Only the first kind adds anything.
  static void collect(pa_context*, const Info* info, int eol, void* self) {
    auto* request = static_cast<ListRequest*>(self);
    if (eol == 0 && info) request->items.push_back(request->convert(*info));
  }
};

template <class Info, class Item, class Start>
Answer<std::vector<Item>> list(PulseConnection& connection, Deadline deadline, Item (*convert)(const Info&),
                               Start start, const char* what) {
  // The callback writes here through a bare pointer, so this must stay in place until complete()
  // returns.
  ListRequest<Info, Item> request{convert, {}};
  if (!connection.complete(start(connection.context(), &ListRequest<Info, Item>::collect, &request), deadline)) {
    // A failure on a connection that still works is reported as a late answer.
    if (!connection.usable()) return pulse_error(what, connection.context());
    return std::string(what) + ": the sound server did not answer in time";
  }
  // The move is written out because a member is not moved by itself on return.
  return std::move(request.items);
}

// Building a std::string from a null pointer is undefined, and the library uses null for absent
// text.
std::string text_or_empty(const char* text) { return text ? text : ""; }

// The most characters of a device's name as the program takes it: a server describes its devices
// as their drivers and users like, and a microphone of 10,000 characters made the microphone
// list's popup wider than X allows. A longer name is cut, ending in "…" (the same cut each time,
// so the stored choice still names the device).
constexpr std::size_t kShownNameChars = 128;

// Counts characters, not bytes: a name of 128 stays whole, while one of 129 becomes its first 127
// and "…", again 128.
std::string shown_name(const char* text) {
  std::string valid = from_utf8_lossy(text_or_empty(text));
  if (char_count(valid) <= kShownNameChars) return valid;
  return std::string(take_chars(valid, kShownNameChars - 1)) + "…";
}

// A missing list and a missing key both give empty text.
std::string property(const pa_proplist* properties, const char* key) {
  return properties ? text_or_empty(pa_proplist_gets(properties, key)) : "";
}

// The hardware facts of a device's properties.
void read_facts(const pa_proplist* properties, PulseDeviceInfo& out) {
  out.bus = property(properties, PA_PROP_DEVICE_BUS);
  out.api = property(properties, PA_PROP_DEVICE_API);
  out.form_factor = property(properties, PA_PROP_DEVICE_FORM_FACTOR);
  // The first key with a value wins, so the card's profile is used only when neither Bluetooth key
  // is set.
  for (const char* key : {"bluetooth.protocol", "api.bluez5.profile", PA_PROP_DEVICE_PROFILE_NAME}) {
    out.profile = property(properties, key);
    if (!out.profile.empty()) break;
  }
}

PulseDeviceInfo from_source(const pa_source_info& info) {
  PulseDeviceInfo out;
  out.kind = PulseDeviceInfo::Kind::source;
  out.index = info.index;
  out.server_name = text_or_empty(info.name);
  out.description = shown_name(info.description);
  out.spec = info.sample_spec;
  // A source that belongs to no sink carries PA_INVALID_INDEX here.
  out.is_monitor = info.monitor_of_sink != PA_INVALID_INDEX;
  read_facts(info.proplist, out);
  return out;
}

PulseDeviceInfo from_sink(const pa_sink_info& info) {
  PulseDeviceInfo out;
  out.kind = PulseDeviceInfo::Kind::sink;
  out.index = info.index;
  out.server_name = text_or_empty(info.name);
  out.description = shown_name(info.description);
  out.spec = info.sample_spec;
  // The name under which build_input_stream records this sink.
  out.monitor = text_or_empty(info.monitor_source_name);
  read_facts(info.proplist, out);
  return out;
}

// Corked streams are kept and marked, so the reader of the list decides whether they count.
RecordingStream from_source_output(const pa_source_output_info& info) {
  return {info.client, info.source, info.corked != 0};
}

// These are the client's own statements about itself; the process id stays text, and whatever it
// did not state is empty.
ServerClient from_client(const pa_client_info& info) {
  ServerClient out;
  out.index = info.index;
  out.process_id = property(info.proplist, PA_PROP_APPLICATION_PROCESS_ID);
  out.binary = property(info.proplist, PA_PROP_APPLICATION_PROCESS_BINARY);
  out.machine_id = property(info.proplist, PA_PROP_APPLICATION_PROCESS_MACHINE_ID);
  out.name = property(info.proplist, PA_PROP_APPLICATION_NAME);
  return out;
}

}  // namespace

Answer<ServerDefaults> query_defaults(PulseConnection& connection, Deadline deadline) {
  ServerDefaults defaults;
  // Captures nothing, so that it can serve as a C callback; the result travels through self.
  auto got = [](pa_context*, const pa_server_info* info, void* self) {
    if (!info) return;
    auto* out = static_cast<ServerDefaults*>(self);
    out->sink = text_or_empty(info->default_sink_name);
    out->source = text_or_empty(info->default_source_name);
  };
  if (!connection.complete(pa_context_get_server_info(connection.context(), got, &defaults), deadline)) {
    if (!connection.usable()) return pulse_error("the sound server's defaults", connection.context());
    return std::string("the sound server's defaults: the sound server did not answer in time");
  }
  return defaults;
}

Answer<std::vector<PulseDeviceInfo>> query_sources(PulseConnection& connection, Deadline deadline) {
  return list<pa_source_info>(connection, deadline, &from_source, &pa_context_get_source_info_list,
                              "the sound server's sources");
}

Answer<std::vector<PulseDeviceInfo>> query_sinks(PulseConnection& connection, Deadline deadline) {
  return list<pa_sink_info>(connection, deadline, &from_sink, &pa_context_get_sink_info_list, "the sound server's sinks");
}

// Fetches the whole list and takes the exact match on the server's name. A monitor can be found
// this way among the sources.
std::optional<PulseDeviceInfo> query_device(PulseConnection& connection, PulseDeviceInfo::Kind kind,
                                            const std::string& server_name, Deadline deadline) {
  auto found = kind == PulseDeviceInfo::Kind::sink ? query_sinks(connection, deadline) : query_sources(connection, deadline);
  if (auto* devices = std::get_if<std::vector<PulseDeviceInfo>>(&found))
    for (auto& device : *devices)
      if (device.server_name == server_name) return std::move(device);
  return std::nullopt;
}

Answer<std::vector<RecordingStream>> query_recording_streams(PulseConnection& connection, Deadline deadline) {
  return list<pa_source_output_info>(connection, deadline, &from_source_output,
                                     &pa_context_get_source_output_info_list, "the sound server's recordings");
}

// A RecordingStream's client number refers to the index of one of these.
Answer<std::vector<ServerClient>> query_clients(PulseConnection& connection, Deadline deadline) {
  return list<pa_client_info>(connection, deadline, &from_client, &pa_context_get_client_info_list,
                              "the sound server's clients");
}

}  // namespace quintava::platform::lnx
