#include "platform/machine/posix_files.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace quintava::platform {
namespace {

// Everything from here to the class's own members runs in a failing process too: only
// async-signal-safe calls, no allocation, errors as errno values (0: done).
using Sync = std::function<int(int fd)>;

constexpr mode_t kUserFile = 0600;
constexpr mode_t kUserFolder = 0700;

// A NUL-terminated copy of a path that the functions below cut and restore in place.
struct PathBuffer {
  char text[PATH_MAX];

  // False when the path does not fit. Slashes at the end are dropped (but a lone "/").
  bool assign(const char* path) {
    std::size_t length = std::strlen(path);
    if (length == 0 || length >= sizeof text) return false;
    while (length > 1 && path[length - 1] == '/') --length;
    std::memcpy(text, path, length);
    text[length] = '\0';
    return true;
  }

  // The folder that holds the path: cut at the last "/"; "." without one, "/" at the root.
  void to_folder() {
    char* slash = std::strrchr(text, '/');
    if (!slash) {
      text[0] = '.';
      text[1] = '\0';
    } else {
      slash[slash == text ? 1 : 0] = '\0';
    }
  }
};

// A name for a fresh temporary file: `temp` followed by ".", this process's id, "-" and a number,
// written into `name`; false when it does not fit.
bool numbered_name(PathBuffer& name, const char* temp, unsigned long pid, unsigned long number) {
  std::size_t length = std::strlen(temp);
  if (length >= sizeof name.text) return false;
  std::memcpy(name.text, temp, length);
  // A separator and the digits of `value`; false when the name would not fit.
  auto append_number = [&](char separator, unsigned long value) {
    char digits[21];
    std::size_t count = 0;
    do {
      digits[count++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    if (length + 1 + count >= sizeof name.text) return false;
    name.text[length++] = separator;
    while (count > 0) name.text[length++] = digits[--count];
    return true;
  };
  if (!append_number('.', pid) || !append_number('-', number)) return false;
  name.text[length] = '\0';
  return true;
}

// Creates a new file beside `temp` whose name starts with it (`numbered_name`), for the user alone:
// created exclusively and never through a link, so that no file, link or folder left at any name
// blocks a write or receives its bytes. Its name goes to `made`. The open file, or -errno.
int open_fresh(const char* temp, PathBuffer& made) {
  static std::atomic<unsigned long> counter{0};
  const auto pid = static_cast<unsigned long>(::getpid());
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (!numbered_name(made, temp, pid, counter.fetch_add(1))) return -ENAMETOOLONG;
    const int fd = ::open(made.text, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kUserFile);
    if (fd >= 0) return fd;
    if (errno != EEXIST) return -errno;
  }
  return -EEXIST;
}

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

int sync_folder(const char* folder, const Sync& sync) {
  const int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int result = sync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return result;
}

// Flushes the folder that holds `path`; the path is cut for the call and restored.
int sync_holder(char* path, const Sync& sync) {
  char* slash = std::strrchr(path, '/');
  if (!slash) return sync_folder(".", sync);
  if (slash == path) return sync_folder("/", sync);
  *slash = '\0';
  const int result = sync_folder(path, sync);
  *slash = '/';
  return result;
}

// Makes `path` and its missing parents, 0700, flushing the folder that holds each new one. A name
// that exists counts as made: what is then put into it fails if it is no folder.
int make_folders_in(char* path, const Sync& sync) {
  if (::mkdir(path, kUserFolder) == 0) return sync_holder(path, sync);
  if (errno == EEXIST) return 0;
  if (errno != ENOENT) return errno;
  char* slash = std::strrchr(path, '/');
  if (!slash || slash == path) return ENOENT;
  *slash = '\0';
  const int parent = make_folders_in(path, sync);
  *slash = '/';
  if (parent != 0) return parent;
  if (::mkdir(path, kUserFolder) == 0) return sync_holder(path, sync);
  return errno == EEXIST ? 0 : errno;
}

// The durable write into `folder` (the target's folder, writable: it is made when missing).
int replace_in(const char* target, const char* temp, char* folder, std::string_view bytes, const Sync& sync) {
  if (const int made = make_folders_in(folder, sync)) return made;
  PathBuffer fresh;
  const int fd = open_fresh(temp, fresh);
  if (fd < 0) return -fd;
  int result = 0;
  // The mode asked for at creation, whatever the process's umask left of it.
  if (::fchmod(fd, kUserFile) != 0) result = errno;
  if (result == 0) result = write_all(fd, bytes);
  if (result == 0 && sync(fd) != 0) result = errno;
  if (::close(fd) != 0 && result == 0) result = errno;
  if (result == 0 && ::rename(fresh.text, target) != 0) result = errno;
  if (result != 0) {
    // No half-written temporary file stays behind.
    ::unlink(fresh.text);
    return result;
  }
  // The rename lives in the folder: until the folder is on disk, a power loss may bring back the
  // old file.
  return sync_folder(folder, sync);
}

int put_in_place_in(const char* written, const char* target, const char* folder, const Sync& sync) {
  const int fd = ::open(written, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return errno;
  int result = sync(fd) == 0 ? 0 : errno;
  if (::close(fd) != 0 && result == 0) result = errno;
  if (result == 0 && ::rename(written, target) != 0) result = errno;
  if (result != 0) return result;
  return sync_folder(folder, sync);
}

std::optional<std::string> error_text(int error) {
  if (error == 0) return std::nullopt;
  return std::error_code(error, std::generic_category()).message();
}

}  // namespace

PosixFiles::PosixFiles(std::function<int(int fd)> sync) : sync_(std::move(sync)) {}

std::function<int(int fd)> PosixFiles::default_sync() {
  return [](int fd) { return ::fsync(fd); };
}

std::optional<std::string> PosixFiles::make_folders(const std::filesystem::path& folder) {
  PathBuffer path;
  if (!path.assign(folder.c_str())) return error_text(ENAMETOOLONG);
  return error_text(make_folders_in(path.text, sync_));
}

std::optional<std::string> PosixFiles::replace_file(const std::filesystem::path& target,
                                                    const std::filesystem::path& temp, std::string_view bytes) {
  PathBuffer folder;
  if (!folder.assign(target.c_str())) return error_text(ENAMETOOLONG);
  folder.to_folder();
  return error_text(replace_in(target.c_str(), temp.c_str(), folder.text, bytes, sync_));
}

std::optional<std::string> PosixFiles::put_in_place(const std::filesystem::path& written,
                                                    const std::filesystem::path& target) {
  PathBuffer folder;
  if (!folder.assign(target.c_str())) return error_text(ENAMETOOLONG);
  folder.to_folder();
  return error_text(put_in_place_in(written.c_str(), target.c_str(), folder.text, sync_));
}

int PosixFiles::replace_file_while_failing(const char* target, const char* temp, std::string_view bytes) noexcept {
  // The failing code may still look at errno.
  const int saved_errno = errno;
  PathBuffer folder;
  int result = ENAMETOOLONG;
  if (folder.assign(target)) {
    folder.to_folder();
    result = replace_in(target, temp, folder.text, bytes, sync_);
  }
  errno = saved_errno;
  return result;
}

std::optional<std::string> PosixFiles::keep_private(const std::filesystem::path& path) {
  // Opened without following a link, so the mode is changed on what was looked at.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ELOOP) return std::nullopt;
    return error_text(errno);
  }
  struct stat info {};
  int result = ::fstat(fd, &info) == 0 ? 0 : errno;
  const bool ours_to_change = S_ISREG(info.st_mode) || S_ISDIR(info.st_mode);
  if (result == 0 && ours_to_change && (info.st_mode & 077) != 0 && ::fchmod(fd, info.st_mode & 0700) != 0)
    result = errno;
  ::close(fd);
  return error_text(result);
}

}  // namespace quintava::platform
