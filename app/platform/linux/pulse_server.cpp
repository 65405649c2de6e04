/*
 * Keeps one connection to the sound server for the whole program and finds the server again
 * whenever it goes away. A thread in run() tries to connect, waits for a sign of the server
 * between tries, and stays in keep() while a connection works, passing server events to the
 * followers. connection() hands out the current connection or the reason there is none. lock_
 * guards the state shared with callers, wake_fd_ interrupts the thread's waits, and settled_
 * announces the end of a try.
 */
#include "platform/linux/pulse_server.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <sstream>

namespace quintava::platform::lnx {

namespace {

using namespace std::chrono_literals;

// Tries no closer together than this: a server that starts makes several files in its folder.
constexpr auto least_between_tries = 250ms;
// Where no folder shows the server's coming: the first pause between tries, doubled after each
// until the longest.
constexpr auto first_fallback = 1s;
// The pauses run 1, 2, 4, 8, 16, 32 and then 60 s, as 64 is over the limit.
constexpr auto longest_fallback = 60s;

// An unset variable and an empty one are treated alike.
std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// A folder's changes, seen through inotify: the folder itself, or, while it does not exist, the
// nearest folder above it that does (where it will be made).
class FolderWatch {
 public:
  explicit FolderWatch(const std::vector<std::filesystem::path>& sockets) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) return;
    for (const auto& socket : sockets) {
      std::error_code error;
      // Climbs to the nearest folder that exists. For /run/user/1000/pulse/native with no pulse
      // folder yet, /run/user/1000 is watched, and the making of pulse there ends the wait; the
      // next try then watches pulse itself.
      for (auto folder = socket.parent_path(); !folder.empty(); folder = folder.parent_path()) {
        if (std::filesystem::is_directory(folder, error)) {
          // Besides new files, this tells of changed permissions and of the watched folder itself
          // being deleted or moved, after which a new watch is needed.
          const auto mask = IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
          if (inotify_add_watch(fd_, folder.c_str(), mask) >= 0) watching_ = true;
          break;
        }
        // The root's parent is the root itself, so without this the climb would not end.
        if (folder == folder.root_path()) break;
      }
    }
  }
  ~FolderWatch() {
    if (fd_ >= 0) close(fd_);
  }
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // The descriptor to wait on; -1 when nothing is watched.
  int fd() const { return watching_ ? fd_ : -1; }

 private:
  int fd_ = -1;
  bool watching_ = false;
};

// The mask removes whether the thing was added, changed or removed; followers learn only which
// kind of thing it was.
ServerChange change_of(pa_subscription_event_type_t event) {
  switch (event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) {
    case PA_SUBSCRIPTION_EVENT_SOURCE:
      return ServerChange::sources;
    case PA_SUBSCRIPTION_EVENT_SINK:
      return ServerChange::sinks;
    case PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT:
      return ServerChange::recordings;
    case PA_SUBSCRIPTION_EVENT_CLIENT:
      return ServerChange::clients;
    default:
      return ServerChange::defaults;
  }
}

}  // namespace

// PULSE_SERVER, when set, replaces the usual folders. "{m1}unix:/tmp/p/native tcp:host" gives the
// path /tmp/p/native and sets remote, since no file shows whether the second address answers.
ServerSockets server_sockets() {
  ServerSockets sockets;
  const std::string listed = environment("PULSE_SERVER");
  if (!listed.empty()) {
    std::istringstream entries(listed);
    for (std::string entry; entries >> entry;) {
      if (entry.starts_with("{")) {  // "{machine id}address": an address of that machine
        // An entry without its closing brace becomes empty and is skipped.
        const auto end = entry.find('}');
        entry = end == std::string::npos ? std::string() : entry.substr(end + 1);
      }
      if (entry.starts_with("unix:")) entry.erase(0, 5);
      if (entry.starts_with("/"))
        sockets.paths.emplace_back(entry);
      else if (!entry.empty())
        sockets.remote = true;
    }
    return sockets;
  }
  if (auto runtime = environment("PULSE_RUNTIME_PATH"); !runtime.empty())
    sockets.paths.push_back(std::filesystem::path(runtime) / "native");
  else if (auto user = environment("XDG_RUNTIME_DIR"); !user.empty())
    sockets.paths.push_back(std::filesystem::path(user) / "pulse" / "native");
  else
    sockets.remote = true;  // no folder known: tried now and then
  return sockets;
}

// Shared with the handles that follow() gives out, so a handle may be released after the server is
// gone. The lock is not recursive: a listener must not follow or release a handle from within its
// call.
struct PulseServer::Listening {
  std::mutex lock;  // held while a listener runs, so a follower that leaves hears nothing after
  std::vector<std::pair<std::uint64_t, Listener>> listeners;
  std::uint64_t next = 0;
};

PulseServer::PulseServer() : sockets_(server_sockets()), listening_(std::make_shared<Listening>()) {
  // Made before the thread starts, as the thread waits on it.
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  thread_ = std::thread([this] { run(); });
}

// settled_ frees callers in connection() and the thread's short pause, while wake() ends a poll.
// The descriptor is closed only after the join, because the thread uses it until then.
PulseServer::~PulseServer() {
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  settled_.notify_all();
  wake();
  thread_.join();
  if (wake_fd_ >= 0) close(wake_fd_);
}

// Wakes add up in the descriptor's counter, so one sent while the thread is busy ends its next
// wait at once.
void PulseServer::wake() {
  if (wake_fd_ < 0) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = write(wake_fd_, &one, sizeof one);
}

// Waits while a try is under way, then answers with its result. The connection is copied out so
// that lock_ is released before the connection's lock is taken: the two are not held together
// here.
std::variant<std::shared_ptr<PulseConnection>, std::string> PulseServer::connection() {
  std::shared_ptr<PulseConnection> connection;
  {
    std::unique_lock guard(lock_);
    settled_.wait(guard, [this] { return !trying_ || stopping_; });
    if (!current_) {
      wake();  // a try at once: the server may have come where no folder shows it
      return why_;
    }
    connection = current_;
  }
  PulseConnection::Lock locked(*connection);
  // The connection may have failed without run() having noticed yet.
  if (!connection->usable()) return pulse_error("the sound server went away", connection->context());
  return connection;
}

bool PulseServer::answers() { return std::holds_alternative<std::shared_ptr<PulseConnection>>(connection()); }

std::shared_ptr<void> PulseServer::follow(Listener listener) {
  std::uint64_t id;
  {
    std::lock_guard guard(listening_->lock);
    id = listening_->next++;
    listening_->listeners.emplace_back(id, std::move(listener));
  }
  // The pointer is null, but its deleter still runs when the last copy goes. It waits for the
  // listeners' lock, so once it returns the listener is no longer running.
  return std::shared_ptr<void>(nullptr, [listening = listening_, id](void*) {
    std::lock_guard guard(listening->lock);
    std::erase_if(listening->listeners, [id](const auto& entry) { return entry.first == id; });
  });
}

// Runs on the server's thread or on the connection's callback thread, so a slow listener holds up
// the others and whoever releases a handle.
void PulseServer::tell(ServerChange change) {
  std::lock_guard guard(listening_->lock);
  for (const auto& [id, listener] : listening_->listeners) listener(change);
}

void PulseServer::run() {
  auto fallback = std::chrono::milliseconds(first_fallback);
  for (;;) {
    std::shared_ptr<PulseConnection> connection;
    {
      // The folders are watched before the try, so a server that comes during it is not missed.
      FolderWatch watch(sockets_.paths);
      const auto tried_at = std::chrono::steady_clock::now();
      auto opened = PulseConnection::open("Quintava", deadline_in(server_patience), !sockets_missing());
      {
        std::lock_guard guard(lock_);
        // Set together with the result, so a caller who stops waiting finds the connection or the
        // reason for this very try.
        trying_ = false;
        if (auto* made = std::get_if<std::unique_ptr<PulseConnection>>(&opened))
          current_ = connection = std::move(*made);
        else
          why_ = std::get<std::string>(opened);
      }
      settled_.notify_all();
      if (!connection) {
        {
          std::unique_lock guard(lock_);
          // Only stopping cuts this pause short. Folder events and wakes that come meanwhile stay
          // queued and end the wait that follows.
          if (settled_.wait_until(guard, tried_at + least_between_tries, [this] { return stopping_; })) return;
        }
        const bool folder = watch.fd() >= 0;
        // With a folder to watch there is no time limit; otherwise the wait lasts the current
        // fallback, which grows after each failed try.
        if (!wait_for_server(watch.fd(), folder ? std::chrono::milliseconds::max() : fallback)) return;
        if (!folder) fallback = std::min(std::chrono::milliseconds(longest_fallback), fallback * 2);
      }
    }
    if (connection) {
      fallback = first_fallback;
      keep(connection);
      {
        std::lock_guard guard(lock_);
        current_.reset();
        why_ = "the sound server went away";
      }
      // Told after current_ is cleared, so a follower that asks for a connection in response is
      // not given the lost one.
      tell(ServerChange::lost);
      connection.reset();  // its thread ends here, unless a stream still holds it
    }
    std::lock_guard guard(lock_);
    if (stopping_) return;
    // From here callers of connection() wait for the coming try instead of getting the old reason.
    trying_ = true;
  }
}

// True only when every known address is a file path and none of the files exists. A remote
// address, or no path at all, proves nothing and gives false.
bool PulseServer::sockets_missing() const {
  if (sockets_.remote || sockets_.paths.empty()) return false;
  std::error_code error;
  return std::none_of(sockets_.paths.begin(), sockets_.paths.end(),
                      [&](const std::filesystem::path& path) { return std::filesystem::exists(path, error); });
}

// One read sets the counter back to zero however many wakes came; the descriptor does not block
// when there were none.
void PulseServer::drain_wakes() {
  std::uint64_t count;
  [[maybe_unused]] const auto read_back = read(wake_fd_, &count, sizeof count);
}

// True means try again, for whatever reason the wait ended; false means the server is stopping.
// Folder events are not read, because each try makes a new FolderWatch.
bool PulseServer::wait_for_server(int watch_fd, std::chrono::milliseconds fallback) {
  // The largest value stands for no limit and is kept out of the sum below, which it would
  // overflow.
  const bool timed = fallback != std::chrono::milliseconds::max();
  const auto until = timed ? std::chrono::steady_clock::now() + fallback : std::chrono::steady_clock::time_point::max();
  for (;;) {
    {
      std::lock_guard guard(lock_);
      if (stopping_) return false;
    }
    pollfd waits[2] = {{wake_fd_, POLLIN, 0}, {watch_fd, POLLIN, 0}};
    int timeout = -1;
    if (timed) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      // Held at zero or more, as poll takes a negative timeout to mean forever.
      timeout = static_cast<int>(std::max<std::int64_t>(left.count(), 0));
    }
    const int ready = poll(waits, watch_fd >= 0 ? 2 : 1, timeout);
    // The time left is worked out again from until, so signals do not lengthen the wait.
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) std::this_thread::sleep_for(first_fallback);  // cannot wait on the descriptors: a slow try
    if (ready > 0 && waits[0].revents) drain_wakes();
    std::lock_guard guard(lock_);
    return !stopping_;
  }
}

void PulseServer::keep(const std::shared_ptr<PulseConnection>& connection) {
  {
    PulseConnection::Lock locked(*connection);
    // Ends the poll below as soon as the connection fails.
    connection->on_state_change([this, raw = connection.get()] {
      if (!raw->usable()) wake();
    });
    pa_context_set_subscribe_callback(
        connection->context(),
        [](pa_context*, pa_subscription_event_type_t event, std::uint32_t, void* self) {
          static_cast<PulseServer*>(self)->tell(change_of(event));
        },
        this);
    const auto events = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SINK |
                                                             PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT |
                                                             PA_SUBSCRIPTION_MASK_CLIENT | PA_SUBSCRIPTION_MASK_SERVER);
    connection->complete(pa_context_subscribe(connection->context(), events, nullptr, nullptr),
                         deadline_in(server_patience));
  }
  // Comes after the subscription, so that what a follower reads now is kept up to date by later
  // events. The connection's lock is already released.
  tell(ServerChange::joined);
  for (;;) {
    {
      PulseConnection::Lock locked(*connection);
      // Looked at before each poll; a failure just after this check leaves its wake in the
      // counter, so the poll returns at once.
      if (!connection->usable()) break;
    }
    pollfd wait{wake_fd_, POLLIN, 0};
    if (poll(&wait, 1, -1) < 0 && errno != EINTR) break;
    drain_wakes();
    std::lock_guard guard(lock_);
    if (stopping_) break;
  }
  // A stream may keep the connection a while: it no longer reaches this server.
  PulseConnection::Lock locked(*connection);
  // Both callbacks hold a bare pointer to this object, so they are removed under the connection's
  // lock before the thread lets go of the connection.
  connection->on_state_change(nullptr);
  pa_context_set_subscribe_callback(connection->context(), nullptr, nullptr);
}

}  // namespace quintava::platform::lnx
