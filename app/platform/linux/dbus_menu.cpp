/*
 * Serves a tray menu as a D-Bus object: GLib hands each method call to Calls::method, which takes
 * a fresh list of the items, finds the handler by name and lets it answer. On the bus an item is
 * known by its position plus one, and 0 is the root. Clicks pass from event or event_group through
 * clickable and act_on to the clicked_ callback, after the reply has gone out. In the other
 * direction, changed sends signals and raises the revision that get_layout reports.
 */
#include "platform/linux/dbus_menu.h"

#include <gio/gio.h>

#include <algorithm>
#include <map>
#include <set>

#include "platform/linux/glib_ptr.h"

namespace quintava::platform::lnx {
namespace {

constexpr const char* menu_xml = R"xml(<node>
 <interface name="com.canonical.dbusmenu">
  <property name="Version" type="u" access="read"/>
  <property name="TextDirection" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="IconThemePath" type="as" access="read"/>
  <method name="GetLayout">
   <arg type="i" name="parentId" direction="in"/>
   <arg type="i" name="recursionDepth" direction="in"/>
   <arg type="as" name="propertyNames" direction="in"/>
   <arg type="u" name="revision" direction="out"/>
   <arg type="(ia{sv}av)" name="layout" direction="out"/>
  </method>
  <method name="GetGroupProperties">
   <arg type="ai" name="ids" direction="in"/>
   <arg type="as" name="propertyNames" direction="in"/>
   <arg type="a(ia{sv})" name="properties" direction="out"/>
  </method>
  <method name="GetProperty">
   <arg type="i" name="id" direction="in"/>
   <arg type="s" name="name" direction="in"/>
   <arg type="v" name="value" direction="out"/>
  </method>
  <method name="Event">
   <arg type="i" name="id" direction="in"/>
   <arg type="s" name="eventId" direction="in"/>
   <arg type="v" name="data" direction="in"/>
   <arg type="u" name="timestamp" direction="in"/>
  </method>
  <method name="EventGroup">
   <arg type="a(isvu)" name="events" direction="in"/>
   <arg type="ai" name="idErrors" direction="out"/>
  </method>
  <method name="AboutToShow">
   <arg type="i" name="id" direction="in"/>
   <arg type="b" name="needUpdate" direction="out"/>
  </method>
  <method name="AboutToShowGroup">
   <arg type="ai" name="ids" direction="in"/>
   <arg type="ai" name="updatesNeeded" direction="out"/>
   <arg type="ai" name="idErrors" direction="out"/>
  </method>
  <signal name="ItemsPropertiesUpdated">
   <arg type="a(ia{sv})" name="updatedProps"/>
   <arg type="a(ias)" name="removedProps"/>
  </signal>
  <signal name="LayoutUpdated">
   <arg type="u" name="revision"/>
   <arg type="i" name="parent"/>
  </signal>
  <signal name="ItemActivationRequested">
   <arg type="i" name="id"/>
   <arg type="u" name="timestamp"/>
  </signal>
 </interface>
</node>)xml";

constexpr const char* menu_interface = "com.canonical.dbusmenu";

GDBusInterfaceInfo* menu_info() {
  // Parsed on the first call and kept for the rest of the process, so every menu registers with
  // the same description.
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(menu_xml, nullptr);
  return node->interfaces[0];
}

// A label as hosts read it: an underscore marks the next letter as the item's mnemonic, so a plain
// one is doubled.
std::string menu_label(const std::string& text) {
  std::string out;
  for (char c : text) {
    out += c;
    // "Save_as" leaves as "Save__as", which a host shows with a single underscore.
    if (c == '_') out += '_';
  }
  return out;
}

// Whether a property is asked for: all of them when the list is empty.
bool wanted(GVariant* names, const char* name) {
  // A null list counts as asking for everything too; get_property and DbusMenu::changed rely on
  // that.
  if (!names || g_variant_n_children(names) == 0) return true;
  GVariantIter iter;
  g_variant_iter_init(&iter, names);
  // "&s" lends a pointer into the list, so the names are not freed here.
  const char* asked = nullptr;
  while (g_variant_iter_next(&iter, "&s", &asked))
    if (std::string_view(asked) == name) return true;
  return false;
}

// The result is floating and is taken over by the builder or g_variant_new it is passed to. A
// separator carries its type but no label or enabled state; an ordinary item leaves "type" out,
// and hosts then assume the standard kind.
GVariant* properties_of(const TrayItem& item, GVariant* names) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  if (item.separator) {
    if (wanted(names, "type")) g_variant_builder_add(&builder, "{sv}", "type", g_variant_new_string("separator"));
  } else {
    if (wanted(names, "label"))
      g_variant_builder_add(&builder, "{sv}", "label", g_variant_new_string(menu_label(item.text).c_str()));
    if (wanted(names, "enabled")) g_variant_builder_add(&builder, "{sv}", "enabled", g_variant_new_boolean(item.enabled));
  }
  if (wanted(names, "visible")) g_variant_builder_add(&builder, "{sv}", "visible", g_variant_new_boolean(TRUE));
  return g_variant_builder_end(&builder);
}

GVariant* root_properties(GVariant* names) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  // This property tells a host that the root has children to show as a menu.
  if (wanted(names, "children-display"))
    g_variant_builder_add(&builder, "{sv}", "children-display", g_variant_new_string("submenu"));
  return g_variant_builder_end(&builder);
}

// The "@" formats take finished values as they are and consume their floating references, so
// callers must not free what they pass in.
GVariant* node_of(int id, GVariant* properties, GVariant* children) {
  return g_variant_new("(i@a{sv}@av)", id, properties, children);
}

// With no child to infer it from, the element type has to be given.
GVariant* no_children() { return g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0); }

// The few events of a call that are read, and the shortest time between two clicks acted on.
constexpr gsize max_events_read = 16;
constexpr auto click_interval = std::chrono::milliseconds(500);

}  // namespace

// The handlers are static and reach the menu's private state through Call. Each must end its
// invocation exactly once, with answer or refuse; after that, neither the invocation nor strings
// borrowed from the parameters may be used.
struct DbusMenu::Calls {
  // One call of a method: the menu, its items as they are now, the arguments and the invocation.
  struct Call {
    DbusMenu& menu;
    const std::vector<TrayItem>& items;
    GVariant* parameters;
    GDBusMethodInvocation* invocation;

    const TrayItem* item_at(int id) const {
      // With three items, ids 1 to 3 give indexes 0 to 2, while 0, negative numbers and 4 give
      // null. Ids come from other programs, so they must pass through here before they index the
      // list.
      return id >= 1 && id <= static_cast<int>(items.size()) ? &items[static_cast<std::size_t>(id) - 1] : nullptr;
    }
    const char* sender() const { return g_dbus_method_invocation_get_sender(invocation); }
    void answer(GVariant* value) const { g_dbus_method_invocation_return_value(invocation, value); }
    void refuse(const char* why) const {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.InvalidArgs", why);
    }
  };

  // A caller whose clicks count: a tray host.
  static bool host(const Call& call) {
    const char* sender = call.sender();
    // A connection that is no message bus has no sender names; such a caller does not count as a
    // host.
    return sender && call.menu.hosts_.contains(sender);
  }

  // Parent 0 gives the root, with the items as children unless the depth is 0. Other depths,
  // including -1 for unlimited, give the same result because the menu has a single level. An item
  // as parent gives a node without children, and an unknown parent is refused.
  static void get_layout(Call& call) {
    gint32 parent = 0, depth = 0;
    GVariant* held = nullptr;
    g_variant_get(call.parameters, "(ii@as)", &parent, &depth, &held);
    // "@as" hands over a reference, which this owner releases on return.
    const VariantPtr names(held);
    GVariant* layout = nullptr;
    if (parent == 0) {
      GVariantBuilder children;
      g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
      if (depth != 0)
        for (int id = 1; id <= static_cast<int>(call.items.size()); ++id)
          g_variant_builder_add(&children, "v", node_of(id, properties_of(*call.item_at(id), names.get()), no_children()));
      layout = node_of(0, root_properties(names.get()), g_variant_builder_end(&children));
    } else if (const auto* item = call.item_at(parent)) {
      layout = node_of(parent, properties_of(*item, names.get()), no_children());
    }
    if (!layout) return call.refuse("No such item");
    // The revision goes out with the layout so that a host can match it against the one in a
    // LayoutUpdated signal.
    call.answer(g_variant_new("(u@(ia{sv}av))", call.menu.revision_, layout));
  }

  // Each item asked for once (every item when none is asked for), in the order asked.
  static void get_group_properties(Call& call) {
    GVariant* held_ids = nullptr;
    GVariant* held_names = nullptr;
    g_variant_get(call.parameters, "(@ai@as)", &held_ids, &held_names);
    const VariantPtr ids(held_ids), names(held_names);
    gsize count = 0;
    const auto* asked = static_cast<const gint32*>(g_variant_get_fixed_array(ids.get(), &count, sizeof(gint32)));
    // The ids are copied because the array belongs to `ids` and the list may still be filled
    // below. An empty request gives a count of 0 and so an empty `order`.
    std::vector<int> order(asked, asked + count);
    if (order.empty())
      for (int id = 1; id <= static_cast<int>(call.items.size()); ++id) order.push_back(id);
    std::set<int> given;
    GVariantBuilder out;
    g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
    for (int id : order) {
      // Unknown and repeated ids are left out without an error: with three items, a request for 2,
      // 9, 2 is answered with item 2 alone. The answer therefore never holds more than the root
      // and one entry per item, however long the request.
      if ((id != 0 && !call.item_at(id)) || !given.insert(id).second) continue;
      if (id == 0)
        g_variant_builder_add(&out, "(i@a{sv})", 0, root_properties(names.get()));
      else if (const auto* item = call.item_at(id))
        g_variant_builder_add(&out, "(i@a{sv})", id, properties_of(*item, names.get()));
    }
    // Passing the builder for the array ends it and takes its contents, so it needs no clearing.
    call.answer(g_variant_new("(a(ia{sv}))", &out));
  }

  static void get_property(Call& call) {
    gint32 id = 0;
    const char* property = nullptr;
    g_variant_get(call.parameters, "(i&s)", &id, &property);
    const auto* item = call.item_at(id);
    // The whole dictionary is built and then searched, so a single property has the same value as
    // in the other calls. An unknown id yields no dictionary and is refused just like an unknown
    // property.
    const VariantPtr all = take_variant(id == 0 ? root_properties(nullptr) : item ? properties_of(*item, nullptr) : nullptr);
    GVariant* value = all ? g_variant_lookup_value(all.get(), property, nullptr) : nullptr;
    if (!value) return call.refuse("No such property");
    call.answer(g_variant_new("(v)", value));
  }

  // The item a click chooses: an enabled, existing item that is no separator; nothing else.
  static const TrayItem* clickable(const Call& call, gint32 id, std::string_view kind) {
    const auto* item = call.item_at(id);
    // Other kinds of event, such as "hovered", give null, and act_on then does nothing.
    return item && kind == "clicked" && !item->separator && item->enabled ? item : nullptr;
  }

  // Hands on the one click a call may make, once the caller has its answer (a choice may end the
  // program, and the answer ends the invocation): from a tray host (`from_host`, asked before the
  // answer), and not sooner than the interval after the last one.
  static void act_on(DbusMenu& menu, bool from_host, const TrayItem* item) {
    if (!item || !from_host) return;
    const auto now = std::chrono::steady_clock::now();
    // The default time point means that no click has been acted on yet, so the first one passes.
    // After a click at 0 ms, one at 300 ms is dropped without moving last_click_, and one at 600
    // ms passes. The steady clock keeps this independent of changes to the system time.
    if (menu.last_click_ != std::chrono::steady_clock::time_point{} && now - menu.last_click_ < click_interval) return;
    // Noted before the callback runs, so that a click arriving during it is already held back.
    menu.last_click_ = now;
    // This is the program's own id of the item, not its number on the bus.
    menu.clicked_(item->id);
  }

  static void event(Call& call) {
    gint32 id = 0;
    const char* kind = nullptr;
    // `kind` points into the parameters and is valid only until the answer; the event's data and
    // timestamp are skipped.
    g_variant_get(call.parameters, "(i&svu)", &id, &kind, nullptr, nullptr);
    const auto* item = clickable(call, id, kind);
    // Asked now because the sender's name is read from the invocation, which the answer ends.
    // `item` stays valid afterwards, as it points into the list held by Calls::method.
    const bool from_host = host(call);
    call.answer(nullptr);
    act_on(call.menu, from_host, item);
  }

  static void event_group(Call& call) {
    GVariant* held = nullptr;
    g_variant_get(call.parameters, "(@a(isvu))", &held);
    const VariantPtr events(held);
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    const TrayItem* first_click = nullptr;
    // Of 20 events the last four are not looked at, so an unknown id among them is not reported in
    // the errors either.
    const gsize read = std::min(g_variant_n_children(events.get()), max_events_read);
    for (gsize i = 0; i < read; ++i) {
      gint32 id = 0;
      const char* kind = nullptr;
      g_variant_get_child(events.get(), i, "(i&svu)", &id, &kind, nullptr, nullptr);
      if (!call.item_at(id)) g_variant_builder_add(&errors, "i", id);
      // Once a click is found, later ones in the same call are passed over, though their ids are
      // still checked above.
      if (!first_click) first_click = clickable(call, id, kind);
    }
    const bool from_host = host(call);
    call.answer(g_variant_new("(ai)", &errors));
    act_on(call.menu, from_host, first_click);
  }

  static void about_to_show(Call& call) {
    // Nothing needs refreshing before the menu opens, since each request reads the items afresh
    // and changes are announced by signals.
    call.answer(g_variant_new("(b)", FALSE));
  }

  static void about_to_show_group(Call& call) {
    call.answer(g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                              g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
  }

  static void method(GDBusConnection*, const char*, const char*, const char*, const char* name, GVariant* parameters,
                     GDBusMethodInvocation* invocation, gpointer data) {
    static const std::map<std::string_view, void (*)(Call&)> methods{
        {"GetLayout", get_layout},        {"GetGroupProperties", get_group_properties},
        {"GetProperty", get_property},    {"Event", event},
        {"EventGroup", event_group},      {"AboutToShow", about_to_show},
        {"AboutToShowGroup", about_to_show_group},
    };
    auto* menu = static_cast<DbusMenu*>(data);
    // One copy serves the whole call: the pointers given by item_at stay valid until the handler
    // returns, even if the click's callback changes the program's own items.
    const auto items = menu->items_();
    Call call{*menu, items, parameters, invocation};
    auto handler = methods.find(name);
    if (handler == methods.end())
      return g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                                        "No such method");
    handler->second(call);
  }

  static GVariant* property(GDBusConnection*, const char*, const char*, const char*, const char* name, GError**,
                            gpointer) {
    const std::string_view property(name);
    if (property == "Version") return g_variant_new_uint32(3);
    if (property == "TextDirection") return g_variant_new_string("ltr");
    if (property == "Status") return g_variant_new_string("normal");
    if (property == "IconThemePath") return g_variant_new_strv(nullptr, 0);
    // GLib asks only for properties declared in menu_xml, and those are all answered above.
    return nullptr;
  }
};

DbusMenu::DbusMenu(GDBusConnection* bus, std::string path, Items items, Clicked clicked)
    : bus_(G_DBUS_CONNECTION(g_object_ref(bus))), path_(std::move(path)), items_(std::move(items)),
      clicked_(std::move(clicked)), hosts_(bus) {}

std::variant<std::unique_ptr<DbusMenu>, std::string> DbusMenu::export_on(GDBusConnection* bus, const std::string& path,
                                                                         Items items, Clicked clicked) {
  // The menu is on the heap before it is registered because GLib keeps its plain address for later
  // calls. If registration fails, registration_ stays 0 and the destructor skips unregistering.
  std::unique_ptr<DbusMenu> menu(new DbusMenu(bus, path, std::move(items), std::move(clicked)));
  static const GDBusInterfaceVTable calls{Calls::method, Calls::property, nullptr, {}};
  GError* error = nullptr;
  menu->registration_ =
      g_dbus_connection_register_object(bus, path.c_str(), menu_info(), &calls, menu.get(), nullptr, &error);
  if (!menu->registration_) {
    std::string text = error->message;
    g_error_free(error);
    return "the tray's menu cannot be offered on the session bus: " + text;
  }
  return menu;
}

DbusMenu::~DbusMenu() {
  // Must come before the bus reference is dropped; it also stops later calls from reaching this
  // address.
  if (registration_) g_dbus_connection_unregister_object(bus_, registration_);
  g_object_unref(bus_);
}

void DbusMenu::changed(std::string_view id) {
  const auto items = items_();
  auto it = std::find_if(items.begin(), items.end(), [&](const TrayItem& item) { return !item.separator && item.id == id; });
  // An unknown id sends no signal and leaves the revision alone.
  if (it == items.end()) return;
  const int number = static_cast<int>(it - items.begin()) + 1;
  GVariantBuilder updated;
  g_variant_builder_init(&updated, G_VARIANT_TYPE("a(ia{sv})"));
  // All properties are sent, not just the changed one, because the caller does not say which it
  // was.
  g_variant_builder_add(&updated, "(i@a{sv})", number, properties_of(*it, nullptr));
  g_dbus_connection_emit_signal(bus_, nullptr, path_.c_str(), menu_interface, "ItemsPropertiesUpdated",
                                g_variant_new("(a(ia{sv})a(ias))", &updated, nullptr), nullptr);
  // The revision is raised first, so the first change announces 2 and a GetLayout that follows
  // reports 2 as well. Parent 0 marks the whole menu as changed.
  g_dbus_connection_emit_signal(bus_, nullptr, path_.c_str(), menu_interface, "LayoutUpdated",
                                g_variant_new("(ui)", ++revision_, 0), nullptr);
}

}  // namespace quintava::platform::lnx
