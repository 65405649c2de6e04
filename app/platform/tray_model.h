#pragma once
// The tray icon and its menu as a model, shared by both desktops: the Linux desktop shows it as a
// StatusNotifierItem with its menu, the virtual desktop's control surface reads it and clicks its items.
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/page_host.h"

namespace quintava::platform {

class TrayModel {
 public:
  bool create(TrayIcon icon);
  void remove();
  bool set_text(std::string_view id, std::string_view text);
  bool set_enabled(std::string_view id, bool enabled);
  // Whether a click on item `id` is a menu choice: the item exists, is no separator and is enabled.
  bool clickable(std::string_view id) const;
  std::optional<TrayIcon> icon() const;

 private:
  TrayItem* find(std::string_view id);
  mutable std::mutex lock_;
  std::optional<TrayIcon> icon_;
};

}  // namespace quintava::platform
