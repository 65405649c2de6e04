#pragma once
// Durable whole-file writes: after a crash or a power loss a replaced file holds either its old or
// its new content, never a mix and never the old one once the write has answered.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quintava::platform {

// Who may read and write a new file.
enum class FileAccess {
  usual,      // the system's defaults for the user's files
  user_only,  // the user alone; a temporary path that is a symbolic link is refused
};

class Files {
 public:
  virtual ~Files() = default;
  // Writes `bytes` to `temp` in the target's folder (created or truncated), flushes it to disk,
  // renames it over `target` and flushes the folder, so the rename itself survives a power loss.
  // The error text, or nothing when done. A failure before the rename leaves the target unchanged
  // and removes the temporary file; a failure to flush the folder comes after the rename.
  virtual std::optional<std::string> replace_file(const std::filesystem::path& target,
                                                  const std::filesystem::path& temp, std::string_view bytes,
                                                  FileAccess access) = 0;
};

}  // namespace quintava::platform
