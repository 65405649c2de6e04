/*
 * Keeps a map from tray-related bus names to the connections that own them, so contains() answers
 * from memory. The constructor subscribes to owner changes first, then lists the names and asks
 * for the owner of each matching one. Signals and answers both write through owner_is(). Until the
 * last answer is in, announced_ remembers which names a signal has already settled, and listed()
 * ends that phase.
 */
#include "platform/linux/tray_hosts.h"

#include <gio/gio.h>

#include <functional>
#include <memory>

#include "platform/linux/bus_call.h"
#include "platform/linux/glib_ptr.h"

namespace quintava::platform::lnx {

namespace {

constexpr std::string_view tray_watcher_name = "org.kde.StatusNotifierWatcher";
constexpr std::string_view tray_host_prefix = "org.kde.StatusNotifierHost-";
constexpr int tray_hosts_patience_ms = 2000;

// A call to the bus itself, answered through the event loop: `done` gets the reply, or null.
void ask_the_bus(GDBusConnection* bus, GCancellable* cancel, const char* method, GVariant* arguments, const char* reply,
                 std::function<void(VariantPtr)> done) {
  call_on_bus(bus, cancel,
              {"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method, arguments, reply,
               tray_hosts_patience_ms},
              std::move(done));
}

}  // namespace

bool is_tray_host_name(std::string_view name) {
  // The bare prefix with nothing after the dash does not count; "org.kde.StatusNotifierHost-7"
  // does.
  return name == tray_watcher_name || (name.starts_with(tray_host_prefix) && name.size() > tray_host_prefix.size());
}

struct TrayHosts::Calls {
  static void owner_changed(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
                            gpointer data) {
    const char *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
    g_variant_get(parameters, "(&s&s&s)", &name, &old_owner, &new_owner);
    // The subscription matches the whole org.kde namespace, so names of unrelated programs arrive
    // here too.
    if (!is_tray_host_name(name)) return;
    auto* self = static_cast<TrayHosts*>(data);
    if (self->listing_) self->announced_.insert(name);
    self->owner_is(name, new_owner);
  }
};

TrayHosts::TrayHosts(GDBusConnection* bus) : bus_(G_DBUS_CONNECTION(g_object_ref(bus))), cancel_(g_cancellable_new()) {
  // The names under org.kde (the watcher's and the hosts') as their owners change, from now on.
  subscription_ = g_dbus_connection_signal_subscribe(
      bus_, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus", "org.kde",
      G_DBUS_SIGNAL_FLAGS_MATCH_ARG0_NAMESPACE, &Calls::owner_changed, this, nullptr);
  // And the owners they have now: an owner the bus announced meanwhile is newer than this answer.
  ask_the_bus(bus_, cancel_, "ListNames", nullptr, "(as)", [this](VariantPtr names) {
    // With no list, asking_ is still 0, so the phase ends at once and only signals fill the map.
    if (!names) return listed();
    GVariantIter* iter = nullptr;
    g_variant_get(names.get(), "(as)", &iter);
    const char* name = nullptr;
    while (g_variant_iter_next(iter, "&s", &name)) {
      if (!is_tray_host_name(name)) continue;
      // The reply that `name` points into may be gone when the owner's answer comes, so the
      // callback captures a copy.
      const std::string asked(name);
      ++asking_;
      ask_the_bus(bus_, cancel_, "GetNameOwner", g_variant_new("(s)", name), "(s)", [this, asked](VariantPtr owner) {
        if (owner && !announced_.count(asked)) {
          const char* unique = nullptr;
          g_variant_get(owner.get(), "(&s)", &unique);
          owner_is(asked, unique);
        }
        // Counted down for a null reply too, otherwise one failed question would keep the listing
        // open.
        --asking_;
        listed();
      });
    }
    g_variant_iter_free(iter);
    // Ends the phase when no name matched; with questions pending it returns without effect.
    listed();
  });
}

TrayHosts::~TrayHosts() {
  g_cancellable_cancel(cancel_);
  if (subscription_) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
  g_object_unref(cancel_);
  g_object_unref(bus_);
}

void TrayHosts::listed() {
  if (asking_ > 0) return;
  listing_ = false;
  announced_.clear();
}

void TrayHosts::owner_is(const std::string& name, const std::string& owner) {
  if (owner.empty()) {
    owners_.erase(name);
  } else {
    owners_[name] = owner;
  }
}

bool TrayHosts::contains(std::string_view unique_name) const {
  // One connection can own several of these names, and it stays a host until its last entry is
  // gone.
  for (const auto& [name, owner] : owners_)
    if (owner == unique_name) return true;
  return false;
}

}  // namespace quintava::platform::lnx
