#include "platform/linux/dbus_menu.h"

#include <gio/gio.h>

#include <algorithm>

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
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(menu_xml, nullptr);
  return node->interfaces[0];
}

// A label as hosts read it: an underscore marks the next letter as the item's mnemonic, so a plain
// one is doubled.
std::string menu_label(const std::string& text) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '_') out += '_';
  }
  return out;
}

// Whether a property is asked for: all of them when the list is empty.
bool wanted(GVariant* names, const char* name) {
  if (!names || g_variant_n_children(names) == 0) return true;
  GVariantIter iter;
  g_variant_iter_init(&iter, names);
  const char* asked = nullptr;
  while (g_variant_iter_next(&iter, "&s", &asked))
    if (std::string_view(asked) == name) return true;
  return false;
}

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
  if (wanted(names, "children-display"))
    g_variant_builder_add(&builder, "{sv}", "children-display", g_variant_new_string("submenu"));
  return g_variant_builder_end(&builder);
}

GVariant* node_of(int id, GVariant* properties, GVariant* children) {
  return g_variant_new("(i@a{sv}@av)", id, properties, children);
}

GVariant* no_children() { return g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0); }

}  // namespace

struct DbusMenu::Calls {
  static void method(GDBusConnection*, const char*, const char*, const char*, const char* name, GVariant* parameters,
                     GDBusMethodInvocation* call, gpointer data) {
    auto* menu = static_cast<DbusMenu*>(data);
    const auto items = menu->items_();
    const int count = static_cast<int>(items.size());
    auto item_at = [&](int id) -> const TrayItem* { return id >= 1 && id <= count ? &items[id - 1] : nullptr; };
    const std::string_view method(name);

    if (method == "GetLayout") {
      gint32 parent = 0, depth = 0;
      GVariant* names = nullptr;
      g_variant_get(parameters, "(ii@as)", &parent, &depth, &names);
      GVariant* layout = nullptr;
      if (parent == 0) {
        GVariantBuilder children;
        g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
        if (depth != 0)
          for (int id = 1; id <= count; ++id)
            g_variant_builder_add(&children, "v", node_of(id, properties_of(items[id - 1], names), no_children()));
        layout = node_of(0, root_properties(names), g_variant_builder_end(&children));
      } else if (const auto* item = item_at(parent)) {
        layout = node_of(parent, properties_of(*item, names), no_children());
      }
      g_variant_unref(names);
      if (!layout)
        return g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.InvalidArgs", "No such item");
      return g_dbus_method_invocation_return_value(call, g_variant_new("(u@(ia{sv}av))", menu->revision_, layout));
    }
    if (method == "GetGroupProperties") {
      GVariant* ids = nullptr;
      GVariant* names = nullptr;
      g_variant_get(parameters, "(@ai@as)", &ids, &names);
      std::vector<int> asked;
      for (gsize i = 0; i < g_variant_n_children(ids); ++i) {
        gint32 id = 0;
        g_variant_get_child(ids, i, "i", &id);
        asked.push_back(id);
      }
      if (asked.empty())
        for (int id = 1; id <= count; ++id) asked.push_back(id);
      GVariantBuilder out;
      g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
      for (int id : asked) {
        if (id == 0) g_variant_builder_add(&out, "(i@a{sv})", 0, root_properties(names));
        else if (const auto* item = item_at(id)) g_variant_builder_add(&out, "(i@a{sv})", id, properties_of(*item, names));
      }
      g_variant_unref(ids);
      g_variant_unref(names);
      return g_dbus_method_invocation_return_value(call, g_variant_new("(a(ia{sv}))", &out));
    }
    if (method == "GetProperty") {
      gint32 id = 0;
      const char* property = nullptr;
      g_variant_get(parameters, "(i&s)", &id, &property);
      GVariant* all = id == 0 ? root_properties(nullptr) : item_at(id) ? properties_of(*item_at(id), nullptr) : nullptr;
      GVariant* value = all ? g_variant_lookup_value(all, property, nullptr) : nullptr;
      if (all) g_variant_unref(g_variant_ref_sink(all));
      if (!value)
        return g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.InvalidArgs", "No such property");
      return g_dbus_method_invocation_return_value(call, g_variant_new("(v)", value));
    }
    if (method == "Event" || method == "EventGroup") {
      std::vector<std::pair<gint32, std::string>> events;
      if (method == "Event") {
        gint32 id = 0;
        const char* kind = nullptr;
        g_variant_get(parameters, "(i&svu)", &id, &kind, nullptr, nullptr);
        events.emplace_back(id, kind);
      } else {
        GVariantIter* iter = nullptr;
        g_variant_get(parameters, "(a(isvu))", &iter);
        gint32 id = 0;
        const char* kind = nullptr;
        GVariant* value = nullptr;
        guint32 time = 0;
        while (g_variant_iter_next(iter, "(i&svu)", &id, &kind, &value, &time)) {
          events.emplace_back(id, kind);
          g_variant_unref(value);
        }
        g_variant_iter_free(iter);
      }
      GVariantBuilder errors;
      g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
      std::vector<std::string> clicked;
      for (const auto& [id, kind] : events) {
        const auto* item = item_at(id);
        if (!item) g_variant_builder_add(&errors, "i", id);
        else if (kind == "clicked" && !item->separator) clicked.push_back(item->id);
      }
      // The host has its answer before the choice runs (a choice may end the program).
      if (method == "Event") {
        g_variant_builder_clear(&errors);
        g_dbus_method_invocation_return_value(call, nullptr);
      } else {
        g_dbus_method_invocation_return_value(call, g_variant_new("(ai)", &errors));
      }
      for (const auto& id : clicked) menu->clicked_(id);
      return;
    }
    if (method == "AboutToShow") return g_dbus_method_invocation_return_value(call, g_variant_new("(b)", FALSE));
    if (method == "AboutToShowGroup") {
      return g_dbus_method_invocation_return_value(call, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                                                       g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
    }
    g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.UnknownMethod", "No such method");
  }

  static GVariant* property(GDBusConnection*, const char*, const char*, const char*, const char* name, GError**,
                            gpointer) {
    const std::string_view property(name);
    if (property == "Version") return g_variant_new_uint32(3);
    if (property == "TextDirection") return g_variant_new_string("ltr");
    if (property == "Status") return g_variant_new_string("normal");
    if (property == "IconThemePath") return g_variant_new_strv(nullptr, 0);
    return nullptr;
  }
};

DbusMenu::DbusMenu(GDBusConnection* bus, std::string path, Items items, Clicked clicked)
    : bus_(G_DBUS_CONNECTION(g_object_ref(bus))), path_(std::move(path)), items_(std::move(items)),
      clicked_(std::move(clicked)) {}

std::variant<std::unique_ptr<DbusMenu>, std::string> DbusMenu::export_on(GDBusConnection* bus, const std::string& path,
                                                                         Items items, Clicked clicked) {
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
  if (registration_) g_dbus_connection_unregister_object(bus_, registration_);
  g_object_unref(bus_);
}

void DbusMenu::changed(std::string_view id) {
  const auto items = items_();
  auto it = std::find_if(items.begin(), items.end(), [&](const TrayItem& item) { return !item.separator && item.id == id; });
  if (it == items.end()) return;
  const int number = static_cast<int>(it - items.begin()) + 1;
  GVariantBuilder updated;
  g_variant_builder_init(&updated, G_VARIANT_TYPE("a(ia{sv})"));
  g_variant_builder_add(&updated, "(i@a{sv})", number, properties_of(*it, nullptr));
  g_dbus_connection_emit_signal(bus_, nullptr, path_.c_str(), menu_interface, "ItemsPropertiesUpdated",
                                g_variant_new("(a(ia{sv})a(ias))", &updated, nullptr), nullptr);
  g_dbus_connection_emit_signal(bus_, nullptr, path_.c_str(), menu_interface, "LayoutUpdated",
                                g_variant_new("(ui)", ++revision_, 0), nullptr);
}

}  // namespace quintava::platform::lnx
