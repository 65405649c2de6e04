#pragma once
// The tray hosts of the session bus, by the unique names of their connections: the owner of the
// StatusNotifierWatcher (a panel that is its own watcher, as xfce4-panel's and lxqt-panel's are) and
// the owners of the names hosts take to register with the watcher ("org.kde.StatusNotifierHost-…",
// as lxqt-panel and KDE's shell do). Followed as the bus announces owners coming and going, so a
// question is answered at once; the event loop never waits for the bus. Lives on the event-loop
// thread.
//
// What this tells apart: a connection that only calls the menu (or reads it, however often) is no
// host. What it cannot: the session bus gives any name to any program of the same user, so one that
// takes a host's name, or the watcher's while none runs, counts as a host.
#include <map>
#include <set>
#include <string>
#include <string_view>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GCancellable GCancellable;

namespace quintava::platform::lnx {

class TrayHosts {
 public:
  explicit TrayHosts(GDBusConnection* bus);
  ~TrayHosts();
  TrayHosts(const TrayHosts&) = delete;
  TrayHosts& operator=(const TrayHosts&) = delete;

  // Whether the connection of this unique name is a tray host.
  bool contains(std::string_view unique_name) const;

 private:
  struct Calls;
  friend struct Calls;
  // A name's owner now (empty: none).
  void owner_is(const std::string& name, const std::string& owner);
  // The owners the bus had at the start are known once every answer is in.
  void listed();

  GDBusConnection* bus_;
  GCancellable* cancel_;  // cancelled at the end: no answer reaches this after it
  unsigned subscription_ = 0;
  std::map<std::string, std::string> owners_;  // host names and the watcher's, and their owners
  bool listing_ = true;                        // the owners at the start are still being asked
  int asking_ = 0;
  std::set<std::string> announced_;            // names whose owner the bus announced meanwhile
};

// Whether a bus name is one a tray host takes: the watcher's, or a host's.
bool is_tray_host_name(std::string_view name);

}  // namespace quintava::platform::lnx
