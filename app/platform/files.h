#pragma once
// Durable whole-file writes: after a crash or a power loss a replaced file holds either its old or
// its new content, never a mix and never the old one once the write has answered. What they make
// is the user's alone: files readable and writable by the user only, folders open to the user only.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quintava::platform {

class Files {
 public:
  virtual ~Files() = default;
  // Creates `folder` and its missing parents for the user alone and flushes the folder that holds
  // each new one, so that a new folder survives a power loss together with what is put into it.
  // The error text, or nothing when the folder is there.
  virtual std::optional<std::string> make_folders(const std::filesystem::path& folder) = 0;

  // Makes the target's folder (make_folders), writes `bytes` to a new file in it whose name is
  // `temp`'s followed by a number no file has (created exclusively, the user's alone, never through
  // a symbolic link, so that nothing left at any such name blocks the write), flushes it to disk,
  // renames it over `target` and flushes the folder, so the rename itself survives a power loss.
  // The error text, or nothing when done. A failure before the rename leaves the target unchanged
  // and removes the temporary file; a failure to flush the folder comes after the rename.
  virtual std::optional<std::string> replace_file(const std::filesystem::path& target,
                                                  const std::filesystem::path& temp, std::string_view bytes) = 0;

  // The same for a file that the caller wrote whole to `written`, in the target's folder, as its
  // pieces came (a download): flushes it to disk, renames it over `target` and flushes the folder.
  // The error text, or nothing when done. A failure before the rename leaves both files as they were.
  virtual std::optional<std::string> put_in_place(const std::filesystem::path& written,
                                                  const std::filesystem::path& target) = 0;

  // replace_file for a process that is failing (the crash report, from a signal handler): only
  // async-signal-safe calls, no allocation and no lock. The paths are whole (no longer than
  // PATH_MAX). 0 when done, else the errno value of the failure.
  virtual int replace_file_while_failing(const char* target, const char* temp, std::string_view bytes) noexcept = 0;

  // Takes every access to an existing file or folder away from everyone but the user, keeping the
  // user's own. Nothing for a path that is missing or is a symbolic link. The error text, or nothing.
  virtual std::optional<std::string> keep_private(const std::filesystem::path& path) = 0;
};

}  // namespace quintava::platform
