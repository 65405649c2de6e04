#pragma once
// The tray icon on a Linux desktop: a StatusNotifierItem on the session bus (the protocol of the
// tray hosts of KDE, GNOME's AppIndicator extension, Xfce, Cinnamon, MATE, waybar...), with the
// program's icon, title and tooltip and the menu of dbus_menu.h, registered with the desktop's
// StatusNotifierWatcher and again whenever a watcher (re)appears. Lives on the event-loop thread,
// which never waits for the watcher: every call to it is answered through the loop, and a watcher
// that does not answer within 2 s counts as none.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "platform/linux/dbus_menu.h"
#include "platform/page_host.h"

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GCancellable GCancellable;

namespace quintava::platform::lnx {

class StatusNotifier {
 public:
  struct Look {
    std::string id;       // the application's id
    std::string title;    // its name
    std::string tooltip;
    std::optional<IconImage> icon;
  };

  // Whether a tray host shows the item, told each time the desktop's watcher answered or could not:
  // after the start, and whenever a watcher appears or goes.
  using Shown = std::function<void(bool shown)>;

  // Offers the item and its menu on the session bus; an error text when there is no bus.
  static std::variant<std::unique_ptr<StatusNotifier>, std::string> start(Look look, DbusMenu::Items items,
                                                                         DbusMenu::Clicked clicked, Shown shown);
  // Takes the item off the bus, which removes the icon from the hosts.
  ~StatusNotifier();
  StatusNotifier(const StatusNotifier&) = delete;
  StatusNotifier& operator=(const StatusNotifier&) = delete;

  // The item's name on the bus.
  const std::string& bus_name() const { return name_; }
  DbusMenu& menu() { return *menu_; }

 private:
  StatusNotifier(GDBusConnection* bus, Look look, Shown shown);
  struct Calls;
  friend struct Calls;
  // Registers with the watcher, then asks it whether a host shows items, and tells.
  void register_with_watcher();
  void ask_for_host();

  GDBusConnection* bus_;
  GCancellable* cancel_;  // cancelled at the end: no answer reaches this after it
  Look look_;
  Shown shown_;
  std::string name_;
  std::unique_ptr<DbusMenu> menu_;
  unsigned registration_ = 0;
  unsigned watch_ = 0;
};

}  // namespace quintava::platform::lnx
