#pragma once
// The operating system's own report of its version.
#include <optional>
#include <string>

namespace quintava::platform {

class OsVersion {
 public:
  virtual ~OsVersion() = default;
  // The report in the layout of the other system's version command, "<system> [Version <release>]"
  // between line breaks ("Microsoft Windows [Version 10.0.22631.4460]" there), as raw bytes; nothing
  // when it cannot be had.
  virtual std::optional<std::string> version_report() = 0;
};

}  // namespace quintava::platform
