/*
 * Stores the registered callbacks under one mutex. When an event comes, the callbacks are copied
 * out under the lock and called after it is released, so a handler may itself register handlers
 * without deadlocking.
 */
#include "platform/host_handlers.h"

namespace quintava::platform {

void HostHandlers::set_command_handler(CommandHandler handler) {
  std::lock_guard guard(lock_);
  command_handler_ = std::move(handler);
}

CommandHandler HostHandlers::command_handler() const {
  std::lock_guard guard(lock_);
  return command_handler_;
}

void HostHandlers::on_window_event(std::string_view label, std::function<void(WindowEvent&)> handler) {
  std::lock_guard guard(lock_);
  window_handlers_[std::string(label)].push_back(std::move(handler));
}

// All handlers of the window share one event, so a later one runs even after an earlier one has
// set prevent, and sees that value. A label with no handlers gives false.
bool HostHandlers::close_prevented(const std::string& label) const {
  std::vector<std::function<void(WindowEvent&)>> handlers;
  {
    std::lock_guard guard(lock_);
    if (auto it = window_handlers_.find(label); it != window_handlers_.end()) handlers = it->second;
  }
  WindowEvent event{WindowEvent::Kind::close_requested, false};
  for (auto& handler : handlers) handler(event);
  return event.prevent;
}

void HostHandlers::on_tray_menu_event(std::function<void(const std::string& id)> handler) {
  std::lock_guard guard(lock_);
  tray_handler_ = std::move(handler);
}

void HostHandlers::tray_item_chosen(const std::string& id) const {
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard guard(lock_);
    handler = tray_handler_;
  }
  if (handler) handler(id);
}

}  // namespace quintava::platform
