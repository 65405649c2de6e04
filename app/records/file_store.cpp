#include "records/file_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace quintava {

namespace {

std::string system_error(int err) { return std::error_code(err, std::generic_category()).message(); }

// Writes all bytes to a new or truncated file and flushes it to disk.
std::optional<std::string> write_all(const std::filesystem::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return system_error(errno);
  std::optional<std::string> error;
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0 && !error) {
    ssize_t n = ::write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = system_error(errno);
      break;
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  if (!error && ::fsync(fd) != 0) error = system_error(errno);
  if (::close(fd) != 0 && !error) error = system_error(errno);
  return error;
}

}  // namespace

FileRead read_whole_file(const std::filesystem::path& path) {
  std::error_code ec;
  auto status = std::filesystem::status(path, ec);
  if (status.type() == std::filesystem::file_type::not_found) return {FileRead::Status::Missing, {}};
  if (ec || std::filesystem::is_directory(status)) return {FileRead::Status::Failed, {}};
  std::ifstream in(path, std::ios::binary);
  if (!in) return {FileRead::Status::Failed, {}};
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return {FileRead::Status::Failed, {}};
  return {FileRead::Status::Read, std::move(text).str()};
}

std::optional<std::string> replace_file(const std::filesystem::path& target, const std::filesystem::path& temp,
                                        std::string_view bytes) {
  std::error_code ec;
  // A failure here shows as the write's own error below.
  if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), ec);
  if (auto error = write_all(temp, bytes)) return error;
  std::filesystem::rename(temp, target, ec);
  if (ec) return ec.message();
  return std::nullopt;
}

}  // namespace quintava
