#include "records/data_dir.h"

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

}  // namespace quintava
