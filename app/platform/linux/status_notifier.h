#pragma once
// The tray icon on a Linux desktop: a StatusNotifierItem on the session bus (the protocol of the
// tray hosts of KDE, GNOME's AppIndicator extension, Xfce, Cinnamon, MATE, waybar...), with the
// program's icon, title and tooltip and the menu of dbus_menu.h, registered with the desktop's
// StatusNotifierWatcher and again whenever a watcher (re)appears. Lives on the event-loop thread.
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "platform/linux/dbus_menu.h"
#include "platform/page_host.h"

typedef struct _GDBusConnection GDBusConnection;

namespace quintava::platform::lnx {

class StatusNotifier {
 public:
  struct Look {
    std::string id;       // the application's id
    std::string title;    // its name
    std::string tooltip;
    std::optional<IconImage> icon;
  };

  // Offers the item and its menu on the session bus; an error text when there is no bus.
  static std::variant<std::unique_ptr<StatusNotifier>, std::string> start(Look look, DbusMenu::Items items,
                                                                         DbusMenu::Clicked clicked);
  // Takes the item off the bus, which removes the icon from the hosts.
  ~StatusNotifier();
  StatusNotifier(const StatusNotifier&) = delete;
  StatusNotifier& operator=(const StatusNotifier&) = delete;

  // Whether a tray host showed the icon when it started.
  bool shown() const { return shown_; }
  // The item's name on the bus.
  const std::string& bus_name() const { return name_; }
  DbusMenu& menu() { return *menu_; }

 private:
  StatusNotifier(GDBusConnection* bus, Look look);
  struct Calls;
  friend struct Calls;
  // Registers with the watcher; answers whether a host shows items.
  bool register_with_watcher();

  GDBusConnection* bus_;
  Look look_;
  std::string name_;
  std::unique_ptr<DbusMenu> menu_;
  unsigned registration_ = 0;
  unsigned watch_ = 0;
  bool shown_ = false;
};

}  // namespace quintava::platform::lnx
