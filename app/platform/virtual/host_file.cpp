#include "platform/virtual/host_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace quintava::platform {

std::optional<std::string> write_host_file(const std::string& dir, const nlohmann::json& content) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return "cannot create " + dir + ": " + ec.message();
  auto target = std::filesystem::path(dir) / host_file_name;
  auto temp = target;
  temp += ".tmp";
  std::string text = content.dump(2) + "\n";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return "cannot write " + temp.string() + ": " + std::strerror(errno);
  bool ok = ::fchmod(fd, 0600) == 0;
  for (std::size_t done = 0; ok && done < text.size();) {
    auto n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  std::string error = ok ? "" : std::strerror(errno);
  ok = ::fsync(fd) == 0 && ok;
  ::close(fd);
  if (ok && ::rename(temp.c_str(), target.c_str()) == 0) return std::nullopt;
  if (error.empty()) error = std::strerror(errno);
  ::unlink(temp.c_str());
  return "cannot write " + target.string() + ": " + error;
}

}  // namespace quintava::platform
