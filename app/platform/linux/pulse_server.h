#pragma once
// The session's sound server (PulseAudio, or PipeWire's pulse server), followed for the program's
// life: one connection, made when the server answers, at once or whenever it comes (a server that is
// missing at start, late, or restarted), which every query and stream of the program uses. Nothing
// polls while the server answers: the connection's state says when it goes. While it is away, a
// thread of its own waits for a change in the folder of the server's socket (inotify) and then tries;
// where the server's address names no folder (a server over TCP), it tries after 1, 2, 4 ... s, at
// most a minute apart. Asking for the connection while there is none asks for a try at once too.
#include <pulse/subscribe.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "platform/linux/pulse_connection.h"

namespace quintava::platform::lnx {

// What changed on the server, as its followers hear it.
enum class ServerChange {
  joined,      // the connection is made (again): everything may have changed
  lost,        // the server went away: there is no connection until it comes back
  sources,     // a source came, went or changed
  sinks,       // a sink came, went or changed
  recordings,  // a recording stream came, went or changed
  clients,     // a client came, went or changed
  defaults,    // the server's defaults (or other settings of its own) changed
};

// The sockets of the sound servers that this process's clients would try, from the environment as
// it is now: PULSE_SERVER's local addresses, else the user's runtime folder (PULSE_RUNTIME_PATH, else
// XDG_RUNTIME_DIR/pulse) and its "native" socket. `remote` is set when PULSE_SERVER names a server
// elsewhere (TCP), whose coming no folder shows.
struct ServerSockets {
  std::vector<std::filesystem::path> paths;
  bool remote = false;
};
ServerSockets server_sockets();

class PulseServer {
 public:
  // Starts following the server; its first try begins at once.
  PulseServer();
  ~PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  // The connection while the server answers; else why there is none, at once (a try is asked for).
  // Waits only while a try is under way (at the start, or just as the server comes), within the
  // try's time limit.
  std::variant<std::shared_ptr<PulseConnection>, std::string> connection();
  // Whether the server answers now (connection() without the connection).
  bool answers();

  using Listener = std::function<void(ServerChange)>;
  // `listener` hears every change from now until the returned value is dropped (which waits for a
  // call under way). It is called on the server's threads, on the connection's with its lock held:
  // it must only note what changed and wake its own thread.
  std::shared_ptr<void> follow(Listener listener);

 private:
  struct Listening;

  void run();
  // Waits for a change in the folders that `watch_fd` watches (-1: none), a nudge, the fallback's
  // time (max: none) or the end; false at the end.
  bool wait_for_server(int watch_fd, std::chrono::milliseconds fallback);
  // Whether every socket known is missing (so a refusal is not the server being busy).
  bool sockets_missing() const;
  void drain_wakes();
  // Follows a connection until it is lost or this ends.
  void keep(const std::shared_ptr<PulseConnection>& connection);
  void tell(ServerChange change);
  void wake();

  const ServerSockets sockets_;
  int wake_fd_ = -1;  // an eventfd: a nudge, a loss, the end

  std::mutex lock_;  // guards what follows; never held while the connection's lock is taken
  std::condition_variable settled_;
  std::shared_ptr<PulseConnection> current_;
  std::string why_ = "no sound server answers";
  bool trying_ = true;  // a try is under way
  bool stopping_ = false;

  std::shared_ptr<Listening> listening_;
  std::thread thread_;
};

}  // namespace quintava::platform::lnx
