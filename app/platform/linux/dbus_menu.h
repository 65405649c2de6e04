#pragma once
// The tray's menu on the session bus, in the menu protocol that tray hosts read
// (com.canonical.dbusmenu): the items numbered from 1 in their order, separators included, each
// with its label and enabled state; changes are announced to the hosts, and a click on an item is
// handed on by its id. Lives on the event-loop thread.
//
// Any program of the session can call the menu, so a click is acted on only as a tray host sends
// one: from a tray host's connection (tray_hosts.h: the watcher's owner, or a registered host's),
// the first click on an enabled item among the first 16 events of a call, and at most one click per
// half second (the menu closes at each click). The rest of a call is not read. Reading the menu
// makes no caller a host.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/linux/tray_hosts.h"
#include "platform/page_host.h"

typedef struct _GDBusConnection GDBusConnection;

namespace quintava::platform::lnx {

class DbusMenu {
 public:
  using Items = std::function<std::vector<TrayItem>()>;
  using Clicked = std::function<void(const std::string& id)>;

  // Exports the menu at `path` on `bus`; `items` tells the items as they are now.
  static std::variant<std::unique_ptr<DbusMenu>, std::string> export_on(GDBusConnection* bus, const std::string& path,
                                                                        Items items, Clicked clicked);
  ~DbusMenu();
  DbusMenu(const DbusMenu&) = delete;
  DbusMenu& operator=(const DbusMenu&) = delete;

  // Tells the hosts that the item `id` changed (its label or its state).
  void changed(std::string_view id);

 private:
  DbusMenu(GDBusConnection* bus, std::string path, Items items, Clicked clicked);
  struct Calls;  // the protocol's methods
  friend struct Calls;

  GDBusConnection* bus_;
  std::string path_;
  Items items_;
  Clicked clicked_;
  unsigned registration_ = 0;
  unsigned revision_ = 1;
  TrayHosts hosts_;
  std::chrono::steady_clock::time_point last_click_{};
};

}  // namespace quintava::platform::lnx
