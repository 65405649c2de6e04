#pragma once
// Starting a downloaded installer. The program hands over only a file that it has verified.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quintava::platform {

class Launcher {
 public:
  virtual ~Launcher() = default;
  // Starts the installer `file` in `install_mode` ("passive": progress shown, no questions asked)
  // and returns once it runs, without waiting for it to end. The error text, or nothing when it
  // started.
  virtual std::optional<std::string> start_installer(const std::filesystem::path& file,
                                                     std::string_view install_mode) = 0;
};

}  // namespace quintava::platform
