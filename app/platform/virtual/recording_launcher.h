#pragma once
// The installer launcher of the virtual desktop: nothing is run; each start is recorded, with the
// file's content at that moment, and answers success unless a test has set a failure.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/launcher.h"

namespace quintava::platform {

struct InstallerLaunch {
  std::filesystem::path file;
  std::string install_mode;
  std::string content;  // the file's bytes when it was started
};

class RecordingLauncher final : public Launcher {
 public:
  std::optional<std::string> start_installer(const std::filesystem::path& file,
                                             std::string_view install_mode) override;
  std::vector<InstallerLaunch> launches() const;
  // Makes every later start fail with `error` (nothing: succeed again).
  void fail_with(std::optional<std::string> error);

 private:
  mutable std::mutex lock_;
  std::vector<InstallerLaunch> launches_;
  std::optional<std::string> failure_;
};

}  // namespace quintava::platform
