/*
 * Stands in for running an installer: the file is read whole, then under one lock the start either
 * answers the set failure or is recorded for launches to copy out.
 */
#include "platform/virtual/recording_launcher.h"

#include <fstream>
#include <iterator>

namespace quintava::platform {

std::optional<std::string> RecordingLauncher::start_installer(const std::filesystem::path& file,
                                                              std::string_view install_mode) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return "cannot open the installer " + file.string();
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::lock_guard guard(lock_);
  // Checked after the read, so an unreadable file reports its own error even while a failure is
  // set; a start that fails is not recorded.
  if (failure_) return failure_;
  launches_.push_back({file, std::string(install_mode), std::move(content)});
  return std::nullopt;
}

std::vector<InstallerLaunch> RecordingLauncher::launches() const {
  std::lock_guard guard(lock_);
  return launches_;
}

void RecordingLauncher::fail_with(std::optional<std::string> error) {
  std::lock_guard guard(lock_);
  failure_ = std::move(error);
}

}  // namespace quintava::platform
