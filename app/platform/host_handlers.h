#pragma once
// What the program registers with its page host, kept the same way by every host: the handler of
// the program's commands, each window's event handlers and the handler of the tray menu's choices.
// Registering and reading may happen on any thread; the handlers run on the caller's (the event
// loop's), never under the lock.
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/page_host.h"

namespace quintava::platform {

class HostHandlers {
 public:
  void set_command_handler(CommandHandler handler);
  CommandHandler command_handler() const;

  void on_window_event(std::string_view label, std::function<void(WindowEvent&)> handler);
  // Runs the handlers of window `label` for a close request; whether one of them prevents the close.
  bool close_prevented(const std::string& label) const;

  void on_tray_menu_event(std::function<void(const std::string& id)> handler);
  // Hands a choice of the tray menu to its handler, if one is registered.
  void tray_item_chosen(const std::string& id) const;

 private:
  mutable std::mutex lock_;
  CommandHandler command_handler_;
  std::map<std::string, std::vector<std::function<void(WindowEvent&)>>, std::less<>> window_handlers_;
  std::function<void(const std::string&)> tray_handler_;
};

}  // namespace quintava::platform
