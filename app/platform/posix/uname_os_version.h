#pragma once
// The version report on Linux, from uname(2) (no command is run), in the layout of the Windows
// version command: "<system> [Version <release>]" between line breaks.
#include "platform/os_version.h"

namespace quintava::platform {

class UnameOsVersion final : public OsVersion {
 public:
  std::optional<std::string> version_report() override;
};

}  // namespace quintava::platform
