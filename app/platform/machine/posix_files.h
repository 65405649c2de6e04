#pragma once
// Durable file writes on Linux: write, fsync, rename, fsync of the folder; new files 0600 and new
// folders 0700.
#include <functional>

#include "platform/files.h"

namespace quintava::platform {

class PosixFiles final : public Files {
 public:
  // `sync` flushes one open file or folder to disk (fsync; tests watch it).
  explicit PosixFiles(std::function<int(int fd)> sync = default_sync());

  std::optional<std::string> make_folders(const std::filesystem::path& folder) override;
  std::optional<std::string> replace_file(const std::filesystem::path& target, const std::filesystem::path& temp,
                                          std::string_view bytes) override;
  std::optional<std::string> put_in_place(const std::filesystem::path& written,
                                          const std::filesystem::path& target) override;
  int replace_file_while_failing(const char* target, const char* temp, std::string_view bytes) noexcept override;
  std::optional<std::string> keep_private(const std::filesystem::path& path) override;

  static std::function<int(int fd)> default_sync();

 private:
  std::function<int(int fd)> sync_;
};

}  // namespace quintava::platform
