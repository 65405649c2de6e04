/*
 * Holds at most one tray icon behind a mutex: create fills it, the item methods look entries up by
 * id, and icon() returns a copy. find() takes no lock, so its callers hold it already and use the
 * returned pointer only while they do.
 */
#include "platform/tray_model.h"

namespace quintava::platform {

TrayItem* TrayModel::find(std::string_view id) {
  // No item is found without an icon or for an empty id; of items with the same id, the first
  // wins.
  if (!icon_ || id.empty()) return nullptr;
  for (auto& item : icon_->items)
    if (!item.separator && item.id == id) return &item;
  return nullptr;
}

bool TrayModel::create(TrayIcon icon) {
  std::lock_guard guard(lock_);
  // An existing icon is kept; remove() has to come before another create.
  if (icon_) return false;
  icon_ = std::move(icon);
  return true;
}

void TrayModel::remove() {
  std::lock_guard guard(lock_);
  icon_.reset();
}

bool TrayModel::set_text(std::string_view id, std::string_view text) {
  std::lock_guard guard(lock_);
  auto* item = find(id);
  if (!item) return false;
  item->text = text;
  return true;
}

bool TrayModel::set_enabled(std::string_view id, bool enabled) {
  std::lock_guard guard(lock_);
  auto* item = find(id);
  if (!item) return false;
  item->enabled = enabled;
  return true;
}

bool TrayModel::clickable(std::string_view id) const {
  std::lock_guard guard(lock_);
  auto* item = const_cast<TrayModel*>(this)->find(id);
  return item && item->enabled;
}

std::optional<TrayIcon> TrayModel::icon() const {
  std::lock_guard guard(lock_);
  return icon_;
}

}  // namespace quintava::platform
