#include "dictation/foreground.h"

#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "base/unicode.h"

namespace quintava {

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

// The last component of a Windows or POSIX path; nothing when the path ends in ".." or names only
// a root or a drive. Trailing separators and "." components are ignored.
std::optional<std::string_view> file_name(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || is_separator(path[i])) {
      auto part = path.substr(start, i - start);
      if (!part.empty() && part != ".") parts.push_back(part);
      start = i + 1;
    }
  }
  if (parts.empty() || parts.back() == "..") return std::nullopt;
  const bool drive_only = parts.size() == 1 && parts.back().ends_with(':') && !is_separator(path.front());
  if (drive_only) return std::nullopt;
  return parts.back();
}

// A file name without its last extension; a name whose only dot leads keeps it (".profile").
std::string_view file_stem(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

std::string_view trim_nuls(std::string_view text) {
  while (!text.empty() && text.front() == '\0') text.remove_prefix(1);
  while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
  return text;
}

}  // namespace

ForegroundApp foreground_app_from(const std::optional<platform::ActiveWindow>& window) {
  if (!window) return {};
  const auto name = file_name(window->exe_path);
  ForegroundApp app;
  app.app_name = trim_nuls(window->description);
  if (app.app_name.empty() && name && is_valid_utf8(file_stem(*name))) app.app_name = file_stem(*name);
  app.exe_name = name ? to_lower(from_utf8_lossy(*name)) : to_lower(app.app_name);
  app.title = window->title;
  return app;
}

ForegroundApp foreground_window_info() {
  auto foreground = platform::current().foreground;
  if (!foreground) return {};
  return foreground_app_from(foreground->active_window());
}

}  // namespace quintava
