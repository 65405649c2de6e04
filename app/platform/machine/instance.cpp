// The single instance on every desktop: an exclusive lock (flock) on a file in the user's runtime
// folder (else the data folder), named after the data folder and held until the process ends; the
// running instance is reached through a Unix socket beside it, which only the user's own processes
// may use.
#include "platform/instance.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <thread>
#include <vector>

#include "platform/files.h"

namespace quintava::platform {
namespace {

constexpr auto exchange_patience = std::chrono::seconds(2);
constexpr std::string_view show_request = "show ";
constexpr std::string_view shown_answer = "shown\n";
constexpr std::size_t kLongestLine = 256;
// Connections open at once; a new one beyond them closes the oldest.
constexpr std::size_t kMostConnections = 16;

std::string hex_digest(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < 8 && i < length; ++i) {
    hex += digits[digest[i] >> 4];
    hex += digits[digest[i] & 15];
  }
  return hex;
}

std::filesystem::path lock_folder(const std::filesystem::path& data_dir) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code ec;
  if (runtime && *runtime && std::filesystem::path(runtime).is_absolute() &&
      std::filesystem::is_directory(runtime, ec))
    return runtime;
  return data_dir;
}

// The name of the instance's lock and socket files for `data_dir`, without the extension.
std::filesystem::path instance_path(const std::filesystem::path& data_dir) {
  std::error_code ec;
  auto canonical = std::filesystem::weakly_canonical(data_dir, ec);
  if (ec) canonical = std::filesystem::absolute(data_dir);
  return lock_folder(data_dir) / ("quintava-" + hex_digest(canonical.string()));
}

std::optional<sockaddr_un> socket_address(const std::filesystem::path& data_dir) {
  const std::string path = instance_path(data_dir).string() + ".sock";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof(address.sun_path)) return std::nullopt;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

// Reads what the other side sends, up to a line break, within the patience; nothing on a timeout.
// A wait that a signal cuts short goes on.
std::optional<std::string> read_line(int fd) {
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + exchange_patience;
  while (text.find('\n') == std::string::npos && text.size() < kLongestLine) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd ready{fd, POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(left));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return std::nullopt;
    char buffer[128];
    const auto got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text.substr(0, text.find('\n'));
}

bool send_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const auto sent = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Whether the process on the other end of `fd` runs as this user.
bool same_user(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
}

// Serves the socket on a thread of its own: every connection is read at once, as its bytes come, so
// that a connection that sends nothing holds up no other; one that has not sent its line within
// the patience is closed, and so is the oldest when too many are open. A request is one line,
// "show " and a window's label; it is answered "shown" when the window was shown, else the
// connection is closed without an answer. The thread sleeps in poll while nothing happens.
class SocketHandOver : public HandOverService {
 public:
  SocketHandOver(int fd, std::string path, std::function<bool(const std::string&)> show)
      : fd_(fd), path_(std::move(path)), stop_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
        thread_([this, show = std::move(show)] { serve(show); }) {}
  ~SocketHandOver() override {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(stop_, &one, sizeof one);
    thread_.join();
    ::close(stop_);
    ::close(fd_);
    ::unlink(path_.c_str());
  }

 private:
  struct Client {
    int fd;
    std::string text;
    std::chrono::steady_clock::time_point deadline;
  };

  void serve(const std::function<bool(const std::string&)>& show) {
    std::deque<Client> clients;  // oldest first
    while (wait(clients)) {
      accept_all(clients);
      for (auto client = clients.begin(); client != clients.end();) {
        if (!take(*client, show) && std::chrono::steady_clock::now() < client->deadline) {
          ++client;
          continue;
        }
        ::close(client->fd);
        client = clients.erase(client);
      }
    }
    for (const Client& client : clients) ::close(client.fd);
  }

  // Waits until the socket, a connection or the stop has something, or the nearest patience ends;
  // false when the service stops.
  bool wait(const std::deque<Client>& clients) {
    std::vector<pollfd> watched{{stop_, POLLIN, 0}, {fd_, POLLIN, 0}};
    int timeout = -1;  // nothing open: no time-out
    const auto now = std::chrono::steady_clock::now();
    for (const Client& client : clients) {
      watched.push_back({client.fd, POLLIN, 0});
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(client.deadline - now).count();
      const int wait = static_cast<int>(
          std::clamp<long long>(left, 0, std::chrono::milliseconds(exchange_patience).count()));
      timeout = timeout < 0 ? wait : std::min(timeout, wait);
    }
    while (::poll(watched.data(), watched.size(), timeout) < 0) {
      if (errno != EINTR) return false;
    }
    return (watched[0].revents & POLLIN) == 0;
  }

  void accept_all(std::deque<Client>& clients) {
    for (;;) {
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (client < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;  // none waits (or the socket failed: the stop ends the thread)
      }
      if (!same_user(client)) {
        ::close(client);
        continue;
      }
      if (clients.size() == kMostConnections) {
        ::close(clients.front().fd);
        clients.pop_front();
      }
      clients.push_back({client, {}, std::chrono::steady_clock::now() + exchange_patience});
    }
  }

  // Reads what the connection has sent; true when it is done with (answered, refused, closed or
  // too long).
  static bool take(Client& client, const std::function<bool(const std::string&)>& show) {
    char buffer[128];
    for (;;) {
      const auto got = ::read(client.fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return errno != EAGAIN && errno != EWOULDBLOCK;
      if (got == 0) return true;
      client.text.append(buffer, static_cast<std::size_t>(got));
      if (const auto end = client.text.find('\n'); end != std::string::npos) {
        const std::string line = client.text.substr(0, end);
        if (line.starts_with(show_request) && show(line.substr(show_request.size())))
          send_all(client.fd, shown_answer);
        return true;
      }
      if (client.text.size() >= kLongestLine) return true;
    }
  }

  int fd_;
  std::string path_;
  int stop_;
  std::thread thread_;
};

bool try_show(const std::filesystem::path& data_dir, std::string_view label) {
  auto address = socket_address(data_dir);
  if (!address) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool shown = false;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0 &&
      send_all(fd, std::string(show_request) + std::string(label) + "\n")) {
    auto answer = read_line(fd);
    shown = answer && *answer + "\n" == shown_answer;
  }
  ::close(fd);
  return shown;
}

}  // namespace

std::variant<InstanceClaim, std::string> claim_instance(const std::filesystem::path& data_dir, Files& files) {
  const auto folder = lock_folder(data_dir);
  // Without a runtime folder this is the data folder: made for the user alone, as every write makes it.
  (void)files.make_folders(folder);
  const auto path = instance_path(data_dir).string() + ".lock";
  // Kept open, and so locked, until the process ends.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return "cannot open " + path + ": " + std::strerror(errno);
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return InstanceClaim::first;
  const int error = errno;
  ::close(fd);
  if (error == EWOULDBLOCK) return InstanceClaim::running_elsewhere;
  return "cannot lock " + path + ": " + std::strerror(error);
}

std::variant<std::unique_ptr<HandOverService>, std::string> serve_hand_over(
    const std::filesystem::path& data_dir, std::function<bool(const std::string& label)> show) {
  auto address = socket_address(data_dir);
  if (!address) return "the socket's path for " + data_dir.string() + " is too long";
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::string("cannot make a socket: ") + std::strerror(errno);
  // The claim is ours, so a socket file left there is a former instance's.
  ::unlink(address->sun_path);
  const mode_t mask = ::umask(0077);
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0;
  ::umask(mask);
  if (!bound || ::listen(fd, 32) != 0) {
    const int error = errno;
    ::close(fd);
    return "cannot listen on " + std::string(address->sun_path) + ": " + std::strerror(error);
  }
  return std::unique_ptr<HandOverService>(new SocketHandOver(fd, address->sun_path, std::move(show)));
}

bool ask_running_instance_to_show(const std::filesystem::path& data_dir, std::string_view label,
                                  std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!try_show(data_dir, label)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

}  // namespace quintava::platform
