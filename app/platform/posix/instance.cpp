// The single instance on every desktop: an exclusive lock (flock) on a file in the user's runtime
// folder (else the data folder), named after the data folder and held until the process ends; the
// running instance is reached through a Unix socket beside it, which only the user's own processes
// may use.
#include "platform/instance.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include "platform/files.h"
#include "platform/platform.h"

namespace quintava::platform {
namespace {

constexpr auto exchange_patience = std::chrono::seconds(2);
constexpr std::string_view show_request = "show ";
constexpr std::string_view shown_answer = "shown\n";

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
std::optional<std::string> read_line(int fd) {
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + exchange_patience;
  while (text.find('\n') == std::string::npos && text.size() < 256) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    pollfd ready{fd, POLLIN, 0};
    if (left <= 0 || ::poll(&ready, 1, static_cast<int>(left)) <= 0) return std::nullopt;
    char buffer[128];
    const auto got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) return std::nullopt;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text.substr(0, text.find('\n'));
}

bool send_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const auto sent = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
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

class SocketHandOver : public HandOverService {
 public:
  SocketHandOver(int fd, std::string path, std::function<void(const std::string&)> show)
      : fd_(fd), path_(std::move(path)), thread_([this, show = std::move(show)] { serve(show); }) {}
  ~SocketHandOver() override {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
    ::unlink(path_.c_str());
  }

 private:
  void serve(const std::function<void(const std::string&)>& show) {
    for (;;) {
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;  // shut down
      }
      auto line = same_user(client) ? read_line(client) : std::nullopt;
      if (line && line->starts_with(show_request)) {
        show(line->substr(show_request.size()));
        send_all(client, shown_answer);
      }
      ::close(client);
    }
  }

  int fd_;
  std::string path_;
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

std::variant<InstanceClaim, std::string> claim_instance(const std::filesystem::path& data_dir) {
  const auto folder = lock_folder(data_dir);
  // Without a runtime folder this is the data folder: made for the user alone, as every write makes it.
  (void)current().files->make_folders(folder);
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
    const std::filesystem::path& data_dir, std::function<void(const std::string& label)> show) {
  auto address = socket_address(data_dir);
  if (!address) return "the socket's path for " + data_dir.string() + " is too long";
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::string("cannot make a socket: ") + std::strerror(errno);
  // The claim is ours, so a socket file left there is a former instance's.
  ::unlink(address->sun_path);
  const mode_t mask = ::umask(0077);
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0;
  ::umask(mask);
  if (!bound || ::listen(fd, 8) != 0) {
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
