#pragma once
// Durable file writes on Linux: write, fsync, rename, fsync of the folder.
#include <functional>

#include "platform/files.h"

namespace quintava::platform {

class PosixFiles final : public Files {
 public:
  // `sync` flushes one open file or folder to disk (fsync; tests watch it).
  explicit PosixFiles(std::function<int(int fd)> sync = default_sync());

  std::optional<std::string> replace_file(const std::filesystem::path& target, const std::filesystem::path& temp,
                                          std::string_view bytes, FileAccess access) override;

  static std::function<int(int fd)> default_sync();

 private:
  std::function<int(int fd)> sync_;
};

}  // namespace quintava::platform
