#pragma once
// Application-data folders on Linux: roaming = $XDG_CONFIG_HOME (else ~/.config), local =
// $XDG_DATA_HOME (else ~/.local/share). Read from the environment on every call.
#include "platform/folders.h"

namespace quintava::platform {

class XdgFolders final : public Folders {
 public:
  std::optional<std::filesystem::path> roaming_app_data() const override;
  std::optional<std::filesystem::path> local_app_data() const override;
};

}  // namespace quintava::platform
