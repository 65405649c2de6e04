/*
 * Plays the desktop's side of the session bus for the window tests: a tray watcher and a
 * notification service that record what the program sends them. Each fake has a BusThread, a
 * private connection served by a main loop on its own thread. Objects are registered through
 * BusThread::run, because GDBus delivers calls to the context that is the thread's default at
 * registration. The handlers therefore run on that thread and write the records under lock_, while
 * the test's thread reads copies of them.
 */
#include "bus_services.h"

#include <algorithm>

#include <cstdlib>
#include <future>
#include <stdexcept>

namespace quintava::testing {
namespace {

// GDBus checks incoming calls against this description, so the handler sees only the methods
// listed here, with arguments of these types. A new method needs an entry here as well as a branch
// in the handler.
constexpr const char* watcher_xml = R"xml(<node>
 <interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
 </interface>
</node>)xml";

constexpr const char* notifications_xml = R"xml(<node>
 <interface name="org.freedesktop.Notifications">
  <method name="Notify">
   <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
   <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
   <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
  </method>
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="GetServerInformation">
   <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
  </method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
 </interface>
</node>)xml";

// The interface belongs to the node, so it takes a reference of its own before the node goes. The
// caller releases it.
GDBusInterfaceInfo* interface_of(const char* xml) {
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
  auto* info = g_dbus_interface_info_ref(node->interfaces[0]);
  g_dbus_node_info_unref(node);
  return info;
}

}  // namespace

// The constructor waits for the thread to connect, which keeps `ready` alive on its stack and
// makes connection_ readable afterwards without a lock.
BusThread::BusThread() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
  std::promise<void> ready;
  thread_ = std::thread([this, &ready] {
    g_main_context_push_thread_default(context_);
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    connection_ = g_dbus_connection_new_for_address_sync(
        address ? address : "",
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    ready.set_value();
    if (connection_) g_main_loop_run(loop_);
    g_main_context_pop_thread_default(context_);
  });
  ready.get_future().wait();
  if (!connection_) {
    // The thread has already left its function here, but a std::thread destroyed without a join
    // would end the process instead of letting the exception out.
    thread_.join();
    throw std::runtime_error("the test's bus cannot be reached");
  }
}

BusThread::~BusThread() {
  // The close needs the loop still running, so it comes before the quit; after the quit, run would
  // wait for ever. Its return also shows that the loop has started, as a quit sent before
  // g_main_loop_run would be lost. The objects are released only once the thread has ended.
  run([this] { g_dbus_connection_close_sync(connection_, nullptr, nullptr); });
  g_main_loop_quit(loop_);
  thread_.join();
  g_object_unref(connection_);
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

// Blocks until the loop's thread has done the work, so `job` and whatever the work captures may
// live on the caller's stack. Work queued before the loop starts waits for it. The work must not
// throw: the exception would pass through GLib's C frames and `done` would never be set.
void BusThread::run(std::function<void()> work) {
  std::promise<void> done;
  auto job = [&] {
    work();
    done.set_value();
  };
  g_main_context_invoke(
      context_,
      [](gpointer data) {
        (*static_cast<decltype(job)*>(data))();
        return G_SOURCE_REMOVE;
      },
      &job);
  done.get_future().wait();
}

// True only when the bus answers 1, making this connection the name's owner. A name held elsewhere
// gives false, as does a call that fails or takes over five seconds.
bool BusThread::own(const std::string& name) {
  GVariant* reply = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", name.c_str(), 4u), G_VARIANT_TYPE("(u)"),
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (!reply) return false;
  guint32 result = 0;
  g_variant_get(reply, "(u)", &result);
  g_variant_unref(reply);
  return result == 1;
}

FakeTrayHost::FakeTrayHost(bool answers) : answers_(answers) {
  bus_.run([this] {
    static const GDBusInterfaceVTable calls{
        [](GDBusConnection*, const char* sender, const char*, const char*, const char* method, GVariant* parameters,
           GDBusMethodInvocation* call, gpointer data) {
          auto* host = static_cast<FakeTrayHost*>(data);
          // The call is kept without an answer, so the program faces a watcher that is there but
          // never replies. The invocation stays valid until the destructor answers it.
          if (std::string_view(method) == "RegisterStatusNotifierItem" && !host->answers_) {
            std::lock_guard guard(host->lock_);
            return host->held_.push_back(call);
          }
          if (std::string_view(method) == "RegisterStatusNotifierItem") {
            const char* service = nullptr;
            g_variant_get(parameters, "(&s)", &service);
            // A watcher keeps an item once, however often it registers (the program registers again
            // whenever it sees a watcher appear, which includes the one it just registered with).
            const std::string item = service[0] == '/' ? sender : service;
            std::lock_guard guard(host->lock_);
            if (std::find(host->items_.begin(), host->items_.end(), item) == host->items_.end())
              host->items_.push_back(item);
          }
          g_dbus_method_invocation_return_value(call, nullptr);
        },
        [](GDBusConnection*, const char*, const char*, const char*, const char* property, GError**,
           gpointer data) -> GVariant* {
          auto* host = static_cast<FakeTrayHost*>(data);
          if (std::string_view(property) == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
          if (std::string_view(property) == "ProtocolVersion") return g_variant_new_int32(0);
          // The one property left is the list of items. The lock covers the copy into the variant,
          // since `names` only points into items_.
          std::lock_guard guard(host->lock_);
          std::vector<const char*> names;
          for (const auto& item : host->items_) names.push_back(item.c_str());
          return g_variant_new_strv(names.data(), static_cast<gssize>(names.size()));
        },
        nullptr,
        {}};
    GDBusInterfaceInfo* info = interface_of(watcher_xml);
    registration_ = g_dbus_connection_register_object(bus_.connection(), "/StatusNotifierWatcher", info, &calls, this,
                                                      nullptr, nullptr);
    g_dbus_interface_info_unref(info);
    // No sender or path is given, so menu signals from every program on this bus are recorded, by
    // name only.
    subscription_ = g_dbus_connection_signal_subscribe(
        bus_.connection(), nullptr, "com.canonical.dbusmenu", nullptr, nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char*, const char*, const char* signal, GVariant*, gpointer data) {
          auto* host = static_cast<FakeTrayHost*>(data);
          std::lock_guard guard(host->lock_);
          host->signals_.emplace_back(signal);
        },
        this, nullptr);
  });
  // The name is taken last: a program that sees the watcher appear may call it at once, and the
  // object must already be there.
  if (!bus_.own("org.kde.StatusNotifierWatcher")) throw std::runtime_error("the watcher's name is taken");
}

FakeTrayHost::~FakeTrayHost() {
  bus_.run([this] {
    // Held calls get an error so that their callers do not wait for a timeout. Handlers run on
    // this same thread, so none can add to held_ meanwhile. The subscription and the object both
    // carry `this`, so they go before the members do.
    for (auto* call : held_)
      g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.Failed", "the watcher ends");
    g_dbus_connection_signal_unsubscribe(bus_.connection(), subscription_);
    g_dbus_connection_unregister_object(bus_.connection(), registration_);
  });
}

std::vector<std::string> FakeTrayHost::items() const {
  std::lock_guard guard(lock_);
  return items_;
}

std::size_t FakeTrayHost::registrations_held() const {
  std::lock_guard guard(lock_);
  return held_.size();
}

std::vector<std::string> FakeTrayHost::menu_signals() const {
  std::lock_guard guard(lock_);
  return signals_;
}

// Blocks the caller's thread and not the bus's, so the watcher can still answer if the program
// calls it meanwhile. Returns null on an error, after ten seconds, or when the reply is not of
// `reply_type`; otherwise the caller releases the reply. A floating `arguments` is consumed.
GVariant* FakeTrayHost::call(const std::string& service, const std::string& path, const std::string& interface,
                             const std::string& method, GVariant* arguments, const char* reply_type) {
  return g_dbus_connection_call_sync(bus_.connection(), service.c_str(), path.c_str(), interface.c_str(),
                                     method.c_str(), arguments, reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
                                     G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
}

FakeNotificationService::FakeNotificationService() {
  bus_.run([this] {
    static const GDBusInterfaceVTable calls{
        [](GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* parameters,
           GDBusMethodInvocation* call, gpointer data) {
          auto* service = static_cast<FakeNotificationService*>(data);
          const std::string_view name(method);
          if (name == "Notify") {
            const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
            guint32 replaces = 0;
            GVariant* actions = nullptr;
            GVariant* hints = nullptr;
            gint32 timeout = 0;
            // The & strings point into `parameters` and are copied when recorded; the @ values are
            // new references, released below.
            g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions,
                          &hints, &timeout);
            GVariant* image = g_variant_lookup_value(hints, "image-data", G_VARIANT_TYPE("(iiibiiay)"));
            {
              // Recorded before the reply goes out, so a test whose Notify has returned finds it
              // in shown().
              std::lock_guard guard(service->lock_);
              service->shown_.push_back({app, summary, body, image != nullptr});
            }
            if (image) g_variant_unref(image);
            g_variant_unref(actions);
            g_variant_unref(hints);
            // Each notification gets the id 1 and `replaces` is ignored, so one that replaces
            // another is added as a further entry.
            return g_dbus_method_invocation_return_value(call, g_variant_new("(u)", 1u));
          }
          if (name == "GetCapabilities") {
            const char* caps[] = {"body"};
            return g_dbus_method_invocation_return_value(call, g_variant_new("(@as)", g_variant_new_strv(caps, 1)));
          }
          if (name == "GetServerInformation")
            return g_dbus_method_invocation_return_value(call, g_variant_new("(ssss)", "test", "quintava", "1", "1.2"));
          // What is left is CloseNotification: it is answered, but the entry stays in shown_ and
          // no closing signal is sent.
          g_dbus_method_invocation_return_value(call, nullptr);
        },
        nullptr, nullptr, {}};
    GDBusInterfaceInfo* info = interface_of(notifications_xml);
    registration_ = g_dbus_connection_register_object(bus_.connection(), "/org/freedesktop/Notifications", info,
                                                      &calls, this, nullptr, nullptr);
    g_dbus_interface_info_unref(info);
  });
  if (!bus_.own("org.freedesktop.Notifications")) throw std::runtime_error("the notification service's name is taken");
}

FakeNotificationService::~FakeNotificationService() {
  // Unregistering on the bus's thread means no handler is halfway through using this object when
  // its members go.
  bus_.run([this] { g_dbus_connection_unregister_object(bus_.connection(), registration_); });
}

std::vector<FakeNotificationService::Shown> FakeNotificationService::shown() const {
  std::lock_guard guard(lock_);
  return shown_;
}

}  // namespace quintava::testing
