#pragma once
// The user's application-data folders.
#include <filesystem>
#include <optional>

namespace quintava::platform {

class Folders {
 public:
  virtual ~Folders() = default;
  // The per-user roaming application-data folder, or nothing when it cannot be found.
  virtual std::optional<std::filesystem::path> roaming_app_data() const = 0;
  // The per-user local application-data folder, or nothing when it cannot be found.
  virtual std::optional<std::filesystem::path> local_app_data() const = 0;
};

}  // namespace quintava::platform
