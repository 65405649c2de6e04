#include "records/data_dir.h"

#include "platform/files.h"
#include "platform/folders.h"
#include "platform/platform.h"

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

}  // namespace quintava
