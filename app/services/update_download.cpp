#include "services/update_download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/http_client.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "records/data_dir.h"

namespace quintava {
namespace {

std::string system_error(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// The open installer file; closed (and, unless kept, removed) when it goes.
class InstallerFile {
 public:
  explicit InstallerFile(std::filesystem::path path) : path_(std::move(path)) {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0700);
    // An earlier file of the same name keeps its mode otherwise.
    if (fd_ >= 0 && ::fchmod(fd_, 0700) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~InstallerFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!kept_) ::unlink(path_.c_str());
  }
  InstallerFile(const InstallerFile&) = delete;
  InstallerFile& operator=(const InstallerFile&) = delete;

  bool is_open() const { return fd_ >= 0; }
  bool write(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
  }
  // Flushes and closes the file and keeps it; false when that fails.
  bool keep() {
    const bool flushed = ::fsync(fd_) == 0;
    const bool closed = ::close(fd_) == 0;
    fd_ = -1;
    kept_ = flushed && closed;
    return kept_;
  }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  bool kept_ = false;
};

// Whether nobody but the user and the system can rename or replace what the folder holds: it is
// owned by root or the user, and writable by no one else (its group counts as the user when it is
// the user's own group) unless its sticky bit keeps everybody to their own entries.
bool guarded(const struct stat& folder) {
  if (folder.st_uid != 0 && folder.st_uid != ::geteuid()) return false;
  if ((folder.st_mode & S_ISVTX) != 0) return true;
  const bool group_writes = (folder.st_mode & S_IWGRP) != 0 && folder.st_gid != ::getegid();
  return !group_writes && (folder.st_mode & S_IWOTH) == 0;
}

}  // namespace

std::filesystem::path updates_folder() {
  if (auto project = project_folder()) return *project / "data" / "updates";
  return "updates";
}

std::variant<std::filesystem::path, std::string> prepare_private_folder(const std::filesystem::path& folder) {
  // A failure here shows as the folder's own below.
  if (folder.has_parent_path()) (void)platform::current().files->make_folders(folder.parent_path());
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return system_error("cannot make the update folder");
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return system_error("cannot read the update folder");
  if (!S_ISDIR(info.st_mode)) return std::string("the update folder is not the user's own");
  // From here on the path without links: each folder on it is checked, and it is the one used.
  std::error_code ec;
  const std::filesystem::path real = std::filesystem::canonical(folder, ec);
  if (ec) return "cannot read the update folder: " + ec.message();
  if (::lstat(real.c_str(), &info) != 0) return system_error("cannot read the update folder");
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
    return std::string("the update folder is not the user's own");
  for (auto above = real.parent_path();; above = above.parent_path()) {
    struct stat parent {};
    if (::stat(above.c_str(), &parent) != 0) return system_error("cannot read the update folder");
    if (!guarded(parent)) return "the update folder lies in " + above.string() + ", which others can change";
    if (above == above.root_path()) break;
  }
  if ((info.st_mode & 077) != 0 && ::chmod(real.c_str(), 0700) != 0)
    return system_error("cannot keep the update folder private");
  return real;
}

std::variant<DownloadedInstaller, std::string> download_installer(const std::string& url,
                                                                  const std::filesystem::path& folder,
                                                                  const DownloadLimits& limits) {
  auto prepared = prepare_private_folder(folder);
  if (auto* error = std::get_if<std::string>(&prepared)) return *error;
  DownloadedInstaller downloaded{std::get<std::filesystem::path>(prepared) / kInstallerFileName, {}};
  InstallerFile file(downloaded.file);
  if (!file.is_open()) return system_error("cannot write the installer");

  Blake2b512 hash;
  std::uint64_t size = 0;
  std::string failure;
  StreamHandlers handlers{
      [&](int status, std::optional<std::uint64_t> length) {
        if (status != 200) failure = "the download answered " + std::to_string(status);
        else if (length && *length > limits.max_bytes) failure = "the installer is larger than the limit";
        return failure.empty();
      },
      [&](std::string_view piece) {
        size += piece.size();
        if (size > limits.max_bytes) failure = "the installer is larger than the limit";
        else if (!file.write(piece)) failure = system_error("cannot write the installer");
        if (!failure.empty()) return false;
        hash.update(piece);
        return true;
      }};
  StreamOptions options;
  limits.times.apply(options);
  const StreamResult result = http_client().stream_get(url, handlers, options);
  if (!failure.empty()) return failure;
  if (!result.completed) return "the download failed: " + (result.error.empty() ? "it ended early" : result.error);
  if (!file.keep()) return system_error("cannot write the installer");
  downloaded.digest = hash.finish();
  return downloaded;
}

}  // namespace quintava
