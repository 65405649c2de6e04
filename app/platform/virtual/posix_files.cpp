#include "platform/virtual/posix_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace quintava::platform {
namespace {

std::string system_error(int err) { return std::error_code(err, std::generic_category()).message(); }

// Closes a descriptor when it leaves scope.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
  // Closes now; the close's own error, or nothing.
  std::optional<std::string> close() {
    int rc = ::close(fd);
    fd = -1;
    if (rc != 0) return system_error(errno);
    return std::nullopt;
  }
};

std::optional<std::string> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return system_error(errno);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return std::nullopt;
}

}  // namespace

PosixFiles::PosixFiles(std::function<int(int fd)> sync) : sync_(std::move(sync)) {}

std::function<int(int fd)> PosixFiles::default_sync() {
  return [](int fd) { return ::fsync(fd); };
}

std::optional<std::string> PosixFiles::replace_file(const std::filesystem::path& target,
                                                    const std::filesystem::path& temp, std::string_view bytes,
                                                    FileAccess access) {
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
  std::error_code ec;
  // A failure here shows as the open's own error below.
  std::filesystem::create_directories(folder, ec);

  const bool user_only = access == FileAccess::user_only;
  const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (user_only ? O_NOFOLLOW : 0);
  Descriptor file{::open(temp.c_str(), flags, user_only ? 0600 : 0644)};
  if (file.fd < 0) return system_error(errno);
  // From here a failure leaves no half-written temporary file behind.
  auto fail = [&temp](std::string error) {
    ::unlink(temp.c_str());
    return std::optional<std::string>(std::move(error));
  };
  // An existing temporary file keeps its mode through O_TRUNC: set it again.
  if (user_only && ::fchmod(file.fd, 0600) != 0) return fail(system_error(errno));
  if (auto error = write_all(file.fd, bytes)) return fail(*error);
  if (sync_(file.fd) != 0) return fail(system_error(errno));
  if (auto error = file.close()) return fail(*error);
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail(system_error(errno));
  // The rename lives in the folder: until the folder is on disk, a power loss may bring back the
  // old file.
  Descriptor dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (dir.fd < 0) return system_error(errno);
  if (sync_(dir.fd) != 0) return system_error(errno);
  return dir.close();
}

}  // namespace quintava::platform
