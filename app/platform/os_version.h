#pragma once
// The operating system's own report of its version.
#include <optional>
#include <string>

namespace quintava::platform {

class OsVersion {
 public:
  virtual ~OsVersion() = default;
  // The report as the system's version command prints it ("Microsoft Windows [Version
  // 10.0.22631.4460]" between line breaks), as raw bytes; nothing when it cannot be had.
  virtual std::optional<std::string> version_report() = 0;
};

}  // namespace quintava::platform
