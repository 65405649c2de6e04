#pragma once
// The window that has the keyboard focus and the process behind it.
#include <optional>
#include <string>

namespace quintava::platform {

struct ActiveWindow {
  std::string title;     // the window title (UTF-8)
  std::string exe_path;  // full path of the process's executable (UTF-8, as the system writes it)
  std::string description;  // the executable's version-resource description; empty when it has none
};

class ForegroundWindow {
 public:
  virtual ~ForegroundWindow() = default;
  // The foreground window; nothing when there is none or its process cannot be queried.
  virtual std::optional<ActiveWindow> active_window() = 0;
};

}  // namespace quintava::platform
