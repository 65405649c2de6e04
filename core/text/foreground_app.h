#pragma once
// The application that had the keyboard focus when a recording started, carried with the
// recording to its end. All three texts are empty when no focused window could be read.
#include <optional>
#include <string>

namespace quintava {

struct ForegroundApp {
  std::string app_name;  // display name of the application
  std::string exe_name;  // executable file name, extension included, lower-cased
  std::string title;     // the focused window's title
  std::optional<std::string> context;  // text before the caret; nothing fills it yet

  bool operator==(const ForegroundApp&) const = default;
};

}  // namespace quintava
