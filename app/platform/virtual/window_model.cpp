/*
 * Models the windows of a desktop as plain records: no real window is made, and each operation
 * just changes the stored state that state and states hand out as copies. Windows are kept by
 * label in a map, with a separate list for their order, and the two must always name the same
 * labels. At most one window has the focus, because those that gain it first take it from all.
 * Methods here that touch the map directly hold lock_ while they do.
 */
#include "platform/virtual/window_model.h"

#include <algorithm>
#include <cmath>

namespace quintava::platform {
namespace {

// Rounds to the nearest pixel, halves away from zero: 75 at scale 1.5 is 112.5 and becomes 113.
int physical(double logical, double scale) { return static_cast<int>(std::lround(logical * scale)); }

}  // namespace

WindowModel::WindowModel(const std::vector<WindowConfig>& windows, Monitor monitor,
                         const std::optional<IconImage>& default_icon)
    : monitor_(monitor) {
  for (const auto& config : windows) {
    // Such a window gets no record at all, so exists is false for it.
    if (!config.create_at_start) continue;
    Window w{config, {}};
    w.state.label = config.label;
    w.state.title = config.title.value_or("");
    w.state.always_on_top = config.always_on_top;
    w.state.icon = default_icon;
    w.state.width = physical(config.width, monitor.scale);
    w.state.height = physical(config.height, monitor.scale);
    // Uses physical pixels throughout: a window 800 wide on a monitor 1920 wide gets x = 560.
    if (config.centred) {
      w.state.x = (monitor.width - w.state.width) / 2;
      w.state.y = (monitor.height - w.state.height) / 2;
    }
    windows_.emplace(config.label, std::move(w));
    order_.push_back(config.label);
  }
}

// Takes no lock: the caller must hold it for as long as it uses the pointer, which destroy would
// leave dangling.
WindowModel::Window* WindowModel::find(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

void WindowModel::unfocus_all() {
  for (auto& [label, w] : windows_) w.state.focused = false;
}

bool WindowModel::exists(std::string_view label) const {
  std::lock_guard guard(lock_);
  return windows_.count(label) > 0;
}

bool WindowModel::show(std::string_view label) {
  return change(label, [&](Window* w) {
    w->state.visible = true;
    // A minimised window becomes visible but leaves the focus where it was.
    if (w->config.focus && !w->state.minimised) {
      unfocus_all();
      w->state.focused = true;
    }
  });
}

bool WindowModel::hide(std::string_view label) {
  return change(label, [&](Window* w) {
    // The focus is dropped, not passed on to another window.
    w->state.visible = false;
    w->state.focused = false;
  });
}

bool WindowModel::minimize(std::string_view label) {
  return change(label, [&](Window* w) {
    if (w->config.minimizable) {
      w->state.minimised = true;
      w->state.focused = false;
    }
  });
}

bool WindowModel::unminimize(std::string_view label) {
  // Restoring does not bring back the focus that minimize took; that needs set_focus.
  return change(label, [&](Window* w) { w->state.minimised = false; });
}

bool WindowModel::set_focus(std::string_view label) {
  return change(label, [&](Window* w) {
    // Only a shown, restored window can take the keyboard focus.
    if (w->state.visible && !w->state.minimised && w->config.focusable) {
      unfocus_all();
      w->state.focused = true;
    }
  });
}

bool WindowModel::set_position(std::string_view label, int x, int y) {
  return change(label, [&](Window* w) {
    w->state.x = x;
    w->state.y = y;
  });
}

bool WindowModel::set_click_through(std::string_view label, bool on) {
  return change(label, [&](Window* w) { w->state.click_through = on; });
}

bool WindowModel::toggle_maximize(std::string_view label) {
  return change(label, [&](Window* w) { if (w->config.maximizable) w->state.maximised = !w->state.maximised; });
}

bool WindowModel::user_resize(std::string_view label, int width, int height) {
  std::lock_guard guard(lock_);
  auto* w = find(label);
  if (!w || !w->config.resizable) return false;
  const double scale = monitor_.scale;
  // The size given is physical while the configured minimum is logical: with a minimum of 400 at
  // scale 1.5, a width of 300 becomes 600. Without a minimum the floor is 1.
  w->state.width = std::max(width, w->config.min_width ? physical(*w->config.min_width, scale) : 1);
  w->state.height = std::max(height, w->config.min_height ? physical(*w->config.min_height, scale) : 1);
  return true;
}

bool WindowModel::destroy(std::string_view label) {
  std::lock_guard guard(lock_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return false;
  windows_.erase(it);
  // The label must leave the list too, because states looks up each listed label without checking
  // that it is found.
  order_.erase(std::remove(order_.begin(), order_.end(), label), order_.end());
  return true;
}

void WindowModel::hide_all() {
  std::lock_guard guard(lock_);
  for (auto& [label, w] : windows_) w.state.visible = w.state.focused = false;
}

std::optional<WindowState> WindowModel::state(std::string_view label) const {
  std::lock_guard guard(lock_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second.state;
}

std::vector<WindowState> WindowModel::states() const {
  std::lock_guard guard(lock_);
  std::vector<WindowState> out;
  // Follows the order of creation, which the map, keyed by label, does not keep.
  for (const auto& label : order_) out.push_back(windows_.find(label)->second.state);
  return out;
}

}  // namespace quintava::platform
