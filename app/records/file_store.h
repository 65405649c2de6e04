#pragma once
// Whole-file reads and writes of the data folder's records. A write goes to a temporary file in
// the same folder that is then renamed over the target, so the target always holds either its
// old or its new content, never a partial one, also after a power loss. The records hold what the
// user said and wrote: no other local user may read them.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quintava {

struct FileRead {
  enum class Status { Read, Missing, Failed } status = Status::Missing;
  std::string bytes;  // the whole content when read
};

// Reads a whole file. A file that does not exist is Missing; any other failure is Failed.
FileRead read_whole_file(const std::filesystem::path& path);

// Creates the target's folder (with its parents), writes `bytes` to a new file named after `temp`
// (`temp`'s name and a number: nothing left at such a name blocks it), flushed to disk, renames it
// over `target` and flushes the folder, through the platform's durable write; the file and the
// folders it makes are the user's alone. The error text, or nothing when done. A failure before
// the rename leaves the target as it was.
std::optional<std::string> replace_file(const std::filesystem::path& target, const std::filesystem::path& temp,
                                        std::string_view bytes);

// Whether `name` is one of the temporary files that replace_file makes from a temporary name
// `temp_name` ("history.tmp"): that name, ".", a process number, "-" and a number.
bool is_numbered_temporary(std::string_view name, std::string_view temp_name);

// Moves a file that exists but cannot be read aside, to "<name>.<UTC time>.bad" in its folder
// ("history.json.2025-03-04T05-06-07Z.bad"; "-2", "-3" ... after the time when that name is taken),
// so that no earlier copy is ever replaced. The error text, or nothing when done.
std::optional<std::string> move_aside(const std::filesystem::path& path);

}  // namespace quintava
