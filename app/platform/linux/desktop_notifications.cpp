#include "platform/linux/desktop_notifications.h"

#include <gio/gio.h>

#include "platform/linux/glib_ptr.h"

namespace quintava::platform::lnx {
namespace {

// The icon as the protocol's "image-data" hint: width, height, row stride, alpha, bits per sample,
// channels and the RGBA bytes.
GVariant* hints(const std::optional<IconImage>& icon) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  if (icon && icon->width > 0 && icon->height > 0 &&
      icon->rgba.size() == static_cast<std::size_t>(icon->width) * static_cast<std::size_t>(icon->height) * 4) {
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, icon->rgba.data(), icon->rgba.size(), 1);
    g_variant_builder_add(&builder, "{sv}", "image-data",
                          g_variant_new("(iiibii@ay)", icon->width, icon->height, icon->width * 4, TRUE, 8, 4, bytes));
  }
  return g_variant_builder_end(&builder);
}

// A failed notification is ignored by its callers; its answer is only collected. (A call without
// an answer handler was not delivered at all in the tests, so the call always takes one.)
void ignore_answer(GObject* bus, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  const VariantPtr answer(g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error));
  const ErrorPtr failure(error);
}

}  // namespace

void post_desktop_notification(const std::string& app_name, const Notification& notification,
                               const std::optional<IconImage>& icon) {
  const ObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus) return;
  // The bus carries UTF-8 only: a stray byte becomes a replacement character instead of failing.
  const auto valid = [](const std::string& text) {
    return TextPtr(g_utf8_make_valid(text.c_str(), static_cast<gssize>(text.size())));
  };
  const TextPtr title = valid(notification.title), body = valid(notification.body), name = valid(app_name);
  GVariant* arguments = g_variant_new("(susss@as@a{sv}i)", name.get(), 0u, "", title.get(), body.get(),
                                      g_variant_new_strv(nullptr, 0), hints(icon), -1);
  g_dbus_connection_call(bus.get(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                         "org.freedesktop.Notifications", "Notify", arguments, G_VARIANT_TYPE("(u)"),
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, ignore_answer, nullptr);
}

}  // namespace quintava::platform::lnx
