#pragma once
// The system's version report made from the kernel's name and release, as uname(2) gives them (no
// command is run): "<name> [Version <release>]" between line breaks ("\r\nLinux [Version
// 6.1.0-18-amd64]\r\n"), the layout in which the report is read.
#include "platform/os_version.h"

namespace quintava::platform {

class KernelVersion final : public OsVersion {
 public:
  std::optional<std::string> version_report() override;
};

}  // namespace quintava::platform
