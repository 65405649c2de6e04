#pragma once
// The native windows of the virtual desktop: one record per window label, made hidden from the window
// configuration, changed by the native side, by the pages (hide) and by the user (control surface).
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/page_host.h"

namespace quintava::platform {

class WindowModel {
 public:
  // Every window shows `default_icon`: none has an icon of its own.
  WindowModel(const std::vector<WindowConfig>& windows, Monitor monitor,
              const std::optional<IconImage>& default_icon = std::nullopt);

  bool exists(std::string_view label) const;
  bool show(std::string_view label);
  bool hide(std::string_view label);
  bool minimize(std::string_view label);
  bool unminimize(std::string_view label);
  bool set_focus(std::string_view label);
  bool set_position(std::string_view label, int x, int y);
  bool set_click_through(std::string_view label, bool on);
  bool toggle_maximize(std::string_view label);
  // A resize by the user: refused for a window that is not resizable, held at its minimum size.
  bool user_resize(std::string_view label, int width, int height);
  // Removes the window (a close that nothing prevented).
  bool destroy(std::string_view label);
  // Hides every window (at exit).
  void hide_all();

  std::optional<WindowState> state(std::string_view label) const;
  std::vector<WindowState> states() const;
  Monitor monitor() const { return monitor_; }

 private:
  struct Window {
    WindowConfig config;
    WindowState state;
  };
  Window* find(std::string_view label);
  void unfocus_all();
  // Applies `edit` to the window under the lock; false when there is no such window.
  template <typename Edit>
  bool change(std::string_view label, Edit edit) {
    std::lock_guard guard(lock_);
    auto* w = find(label);
    if (!w) return false;
    edit(w);
    return true;
  }

  Monitor monitor_;
  mutable std::mutex lock_;
  std::map<std::string, Window, std::less<>> windows_;
  std::vector<std::string> order_;
};

}  // namespace quintava::platform
