/*
 * Offers a tray icon with a menu on the session bus as a StatusNotifierItem and reports through
 * `shown_` whether a host is there to show it. start() builds everything in order: bus name, menu,
 * item object, and last the watch for the watcher. Each time a watcher appears, the item registers
 * with it and, if that succeeds, asks whether a host is registered; a failure at either step, or
 * the watcher's going, reports false. The callbacks arrive through the event loop of the thread
 * that called start() and hold a bare pointer to the notifier without locking, so it should be
 * destroyed on that thread too.
 */
#include "platform/linux/status_notifier.h"

#include <gio/gio.h>
#include <unistd.h>

#include <atomic>

#include "platform/linux/bus_call.h"
#include "platform/linux/glib_ptr.h"

namespace quintava::platform::lnx {
namespace {

// GDBus checks calls and property reads against this description, so it and Calls must change
// together: a property added here needs an answer of the same type in Calls::property, and a
// method with an "out" argument could no longer be answered with the empty reply of Calls::method.
constexpr const char* item_xml = R"xml(<node>
 <interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconThemePath" type="s" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="OverlayIconName" type="s" access="read"/>
  <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionIconName" type="s" access="read"/>
  <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionMovieName" type="s" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <signal name="NewTitle"/>
  <signal name="NewIcon"/>
  <signal name="NewAttentionIcon"/>
  <signal name="NewOverlayIcon"/>
  <signal name="NewToolTip"/>
  <signal name="NewStatus"><arg name="status" type="s"/></signal>
 </interface>
</node>)xml";

constexpr const char* item_path = "/StatusNotifierItem";
constexpr const char* menu_path = "/MenuBar";
constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";
constexpr const char* watcher_path = "/StatusNotifierWatcher";
// Also bounds how long the destructor can block, since it releases the name with a synchronous
// call.
constexpr int bus_patience_ms = 2000;

GDBusInterfaceInfo* item_info() {
  // Parsed on first use and kept for the program's life, because the interface returned belongs to
  // the node.
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(item_xml, nullptr);
  return node->interfaces[0];
}

// The icon as the protocol carries it: ARGB, 32 bits a pixel in network byte order.
GVariant* pixmaps(const std::optional<IconImage>& icon) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  // Pixels whose size does not fit the dimensions are left out, which gives an empty array, as
  // having no icon does; a 22 x 22 icon must have 1936 bytes. The factors are widened before
  // multiplying so that the product cannot overflow an int.
  if (icon && icon->rgba.size() == static_cast<std::size_t>(icon->width) * static_cast<std::size_t>(icon->height) * 4) {
    std::vector<std::uint8_t> argb(icon->rgba.size());
    for (std::size_t i = 0; i < icon->rgba.size(); i += 4) {
      // Alpha moves from last to first: the RGBA bytes 10 20 30 255 become 255 10 20 30. Writing
      // single bytes gives network order on any machine.
      argb[i] = icon->rgba[i + 3];
      argb[i + 1] = icon->rgba[i];
      argb[i + 2] = icon->rgba[i + 1];
      argb[i + 3] = icon->rgba[i + 2];
    }
    // The "@" takes a finished variant in place of the byte array; g_variant_new_fixed_array
    // copies the bytes, so `argb` may go at the end of this block.
    g_variant_builder_add(&builder, "(ii@ay)", icon->width, icon->height,
                          g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1));
  }
  return g_variant_builder_end(&builder);
}

// An array without elements cannot show its type, so the element type is given.
GVariant* no_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

// A call whose answer comes through the event loop (see call_on_bus), with the bus patience.
void call(GDBusConnection* bus, GCancellable* cancel, const char* name, const char* path, const char* interface,
          const char* method, GVariant* arguments, const char* reply, std::function<void(VariantPtr)> done) {
  call_on_bus(bus, cancel, {name, path, interface, method, arguments, reply, bus_patience_ms}, std::move(done));
}

}  // namespace

// The C functions that GDBus calls; being nested, they reach the notifier's private members, and
// `data` is the notifier that start() passed along.
struct StatusNotifier::Calls {
  // Nothing happens on a click of the icon itself: hosts open the menu (ItemIsMenu).
  static void method(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
                     GDBusMethodInvocation* invocation, gpointer) {
    // Every call must be answered or its sender waits for its time limit. The empty reply suits
    // all four methods, none of which returns a value.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static GVariant* property(GDBusConnection*, const char*, const char*, const char*, const char* name, GError**,
                            gpointer data) {
    const auto& look = static_cast<StatusNotifier*>(data)->look_;
    const std::string_view property(name);
    if (property == "Category") return g_variant_new_string("ApplicationStatus");
    if (property == "Id") return g_variant_new_string(look.id.c_str());
    if (property == "Title") return g_variant_new_string(look.title.c_str());
    if (property == "Status") return g_variant_new_string("Active");
    if (property == "WindowId") return g_variant_new_int32(0);
    if (property == "IconPixmap") return pixmaps(look.icon);
    if (property == "OverlayIconPixmap" || property == "AttentionIconPixmap") return no_pixmaps();
    // The fields are icon name, icon pixmaps, title and description; the tooltip's text goes in as
    // the title.
    if (property == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), look.tooltip.c_str(), "");
    if (property == "ItemIsMenu") return g_variant_new_boolean(TRUE);
    // The same path that start() exports the menu on; the two must agree or hosts find no menu.
    if (property == "Menu") return g_variant_new_object_path(menu_path);
    if (property == "IconThemePath" || property == "IconName" || property == "OverlayIconName" ||
        property == "AttentionIconName" || property == "AttentionMovieName")
      return g_variant_new_string("");
    // Not reached for the properties of item_xml, which are all answered above; GDBus turns away
    // other names itself.
    return nullptr;
  }

  static void watcher_appeared(GDBusConnection*, const char*, const char*, gpointer data) {
    static_cast<StatusNotifier*>(data)->register_with_watcher();
  }
  // No watcher (at the start, or it went): no host shows the item.
  static void watcher_vanished(GDBusConnection*, const char*, gpointer data) {
    static_cast<StatusNotifier*>(data)->shown_(false);
  }
};

// Takes over the caller's reference to `bus`, which the destructor gives back. The steps that can
// fail are in start().
StatusNotifier::StatusNotifier(GDBusConnection* bus, Look look, Shown shown)
    : bus_(bus), cancel_(g_cancellable_new()), look_(std::move(look)), shown_(std::move(shown)) {}

std::variant<std::unique_ptr<StatusNotifier>, std::string> StatusNotifier::start(Look look, DbusMenu::Items items,
                                                                                DbusMenu::Clicked clicked, Shown shown) {
  GError* failure = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &failure);
  // ErrorPtr frees the error at the end of the statement, after its message has been copied into
  // the string.
  if (!bus) return "there is no session bus for the tray icon: " + std::string(ErrorPtr(failure)->message);
  // From here an early return destroys the notifier, and the destructor undoes the steps done so
  // far, skipping a watch or registration that is still zero.
  std::unique_ptr<StatusNotifier> notifier(new StatusNotifier(bus, std::move(look), std::move(shown)));
  // Keeps the names of one process apart: process 4242 asks for org.kde.StatusNotifierItem-4242-1
  // first, then for one ending in -4242-2.
  static std::atomic<int> made{0};
  notifier->name_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++made);
  // The bus handles the calls of one connection in order: the name is the item's before the watcher
  // hears of it.
  call(bus, notifier->cancel_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
       g_variant_new("(su)", notifier->name_.c_str(), 4u /* do not queue */), "(u)", [](VariantPtr) {});

  // Exported before the item, so the path in its Menu property already leads somewhere when a host
  // first reads it.
  auto menu = DbusMenu::export_on(bus, menu_path, std::move(items), std::move(clicked));
  if (auto* failed = std::get_if<std::string>(&menu)) return *failed;
  notifier->menu_ = std::get<std::unique_ptr<DbusMenu>>(std::move(menu));
  // There is no setter because every property is read-only.
  static const GDBusInterfaceVTable calls{Calls::method, Calls::property, nullptr, {}};
  notifier->registration_ =
      g_dbus_connection_register_object(bus, item_path, item_info(), &calls, notifier.get(), nullptr, &failure);
  if (!notifier->registration_)
    return "the tray icon cannot be offered on the session bus: " + std::string(ErrorPtr(failure)->message);
  // The watcher, now and whenever one starts (or starts again), learns of the item; without one the
  // item is shown nowhere.
  notifier->watch_ =
      g_bus_watch_name_on_connection(bus, watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE, Calls::watcher_appeared,
                                     Calls::watcher_vanished, notifier.get(), nullptr);
  return notifier;
}

StatusNotifier::~StatusNotifier() {
  // Calls still waiting for an answer carry `this`, so they are cancelled before anything they use
  // goes.
  g_cancellable_cancel(cancel_);
  if (watch_) g_bus_unwatch_name(watch_);
  if (registration_) g_dbus_connection_unregister_object(bus_, registration_);
  // Dropped here and not with the other members, while this object still holds its reference to
  // the bus that the menu is exported on.
  menu_.reset();
  // The bus itself answers this one (no other program): the item is off the bus when the host ends.
  VariantPtr released(g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "ReleaseName",
                                                  g_variant_new("(s)", name_.c_str()), G_VARIANT_TYPE("(u)"),
                                                  G_DBUS_CALL_FLAGS_NONE, bus_patience_ms, nullptr, nullptr));
  g_object_unref(cancel_);
  g_object_unref(bus_);
}

// Only the bus name is sent; hosts look for the item at the protocol's usual path, which is why
// item_path is fixed.
void StatusNotifier::register_with_watcher() {
  call(bus_, cancel_, watcher_name, watcher_path, watcher_name, "RegisterStatusNotifierItem",
       g_variant_new("(s)", name_.c_str()), "()", [this](VariantPtr registered) {
         if (registered)
           ask_for_host();
         else
           shown_(false);
       });
}

// A successful registration only says that the watcher knows the item. Whether something displays
// it depends on a host, so the watcher's property decides what is reported.
void StatusNotifier::ask_for_host() {
  call(bus_, cancel_, watcher_name, watcher_path, "org.freedesktop.DBus.Properties", "Get",
       g_variant_new("(ss)", watcher_name, "IsStatusNotifierHostRegistered"), "(v)", [this](VariantPtr answer) {
         if (!answer) return shown_(false);
         GVariant* held = nullptr;
         // Unpacking "v" yields a reference of our own, which `value` releases.
         g_variant_get(answer.get(), "(v)", &held);
         const VariantPtr value(held);
         // The type is checked first because g_variant_get_boolean may only be used on a boolean;
         // an answer of another type counts as no host.
         shown_(g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value.get()));
       });
}

}  // namespace quintava::platform::lnx
