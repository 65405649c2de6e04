#include "platform/linux/recording_applications.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>


namespace quintava::platform::lnx {

namespace {

std::string this_machine_id() {
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    std::ifstream file(path);
    std::string id;
    if (file >> id) return id;
  }
  return {};
}

// The executable of a process of this machine, or empty when it cannot be read (the process ended,
// or belongs to another user). A program replaced on disk since it started keeps its old path.
std::string process_executable(const std::string& process_id) {
  if (process_id.empty() || process_id.find_first_not_of("0123456789") != std::string::npos) return {};
  std::error_code error;
  std::string path = std::filesystem::read_symlink("/proc/" + process_id + "/exe", error).string();
  if (error) return {};
  const std::string deleted = " (deleted)";
  if (path.ends_with(deleted)) path.resize(path.size() - deleted.size());
  return path;
}

}  // namespace

std::string application_executable(const ServerClient& client) {
  static const std::string machine = this_machine_id();
  const bool here = client.machine_id.empty() || client.machine_id == machine;
  if (here) {
    // A process id that names another program (a client in a sandbox of its own numbers, or a process
    // id reused since) is not taken for the client's.
    const std::string path = process_executable(client.process_id);
    if (!path.empty() && (client.binary.empty() || std::filesystem::path(path).filename() == client.binary))
      return path;
  }
  return client.binary.empty() ? client.name : client.binary;
}

Answer<std::set<std::string>> applications_recording(PulseConnection& connection, Deadline deadline) {
  Answer<std::vector<PulseDeviceInfo>> sources;
  Answer<std::vector<RecordingStream>> streams;
  Answer<std::vector<ServerClient>> clients;
  {
    PulseConnection::Lock locked(connection);
    sources = query_sources(connection, deadline);
    streams = query_recording_streams(connection, deadline);
    clients = query_clients(connection, deadline);
  }
  if (auto* why = std::get_if<std::string>(&sources)) return *why;
  if (auto* why = std::get_if<std::string>(&streams)) return *why;
  if (auto* why = std::get_if<std::string>(&clients)) return *why;

  std::map<std::uint32_t, bool> microphone;  // source index: not a monitor
  for (const auto& source : std::get<std::vector<PulseDeviceInfo>>(sources)) microphone[source.index] = !source.is_monitor;
  std::map<std::uint32_t, const ServerClient*> client_of;
  for (const auto& client : std::get<std::vector<ServerClient>>(clients)) client_of[client.index] = &client;

  std::set<std::string> recording;
  for (const auto& stream : std::get<std::vector<RecordingStream>>(streams)) {
    if (stream.corked || !microphone[stream.source]) continue;
    auto client = client_of.find(stream.client);
    if (client == client_of.end()) continue;
    if (auto name = application_executable(*client->second); !name.empty()) recording.insert(std::move(name));
  }
  return recording;
}

}  // namespace quintava::platform::lnx
