#include "records/data_dir.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "platform/files.h"
#include "platform/folders.h"
#include "platform/platform.h"
#include "records/file_store.h"

namespace quintava {

std::optional<std::filesystem::path> project_folder() {
  auto folders = platform::current().folders;
  if (!folders) return std::nullopt;
  auto local = folders->local_app_data();
  auto roaming = folders->roaming_app_data();
  if (!local || !roaming) return std::nullopt;
  return *roaming / "Quintava" / "Quintava";
}

std::filesystem::path app_data_dir() {
  if (auto project = project_folder()) return *project / "config";
  return ".";
}

void keep_data_private() {
  const auto project = project_folder();
  const auto& files = platform::current().files;
  if (!project || !files) return;
  (void)files->keep_private(project->parent_path());
  (void)files->keep_private(*project);
  namespace fs = std::filesystem;
  std::error_code ec;
  // Links to folders are not followed: what lies outside is not the program's to change.
  for (fs::recursive_directory_iterator it(*project, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec))
    (void)files->keep_private(it->path());
}

void remove_left_temporaries() {
  // The temporary names of the records written in the data folder (settings, history, meetings,
  // milestones, the install identity, the crash report, the virtual desktop's host file).
  static constexpr std::array<std::string_view, 8> temp_names = {
      "settings.tmp",  "history.tmp",      "meetings.tmp",   "milestones.tmp",
      "install-id.tmp", "installed-at.tmp", "last-crash.tmp", "page-host.json.tmp"};
  namespace fs = std::filesystem;
  std::error_code ec;
  for (fs::directory_iterator it(app_data_dir(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const bool ours = std::any_of(temp_names.begin(), temp_names.end(),
                                  [&](std::string_view temp) { return is_numbered_temporary(name, temp); });
    // What the program made is a regular file; a link or a folder at such a name is not its own.
    std::error_code type_ec;
    if (ours && it->symlink_status(type_ec).type() == fs::file_type::regular) {
      std::error_code removed;
      fs::remove(it->path(), removed);
    }
  }
}

}  // namespace quintava
