/*
 * Sends a bus call without waiting and keeps the caller's callback on the heap until GLib delivers
 * the result, which runs it at most once and then frees it.
 */
#include "platform/linux/bus_call.h"

#include <memory>

namespace quintava::platform::lnx {

void call_on_bus(GDBusConnection* bus, GCancellable* cancel, const BusCall& call, std::function<void(VariantPtr)> done) {
  auto* waiting = new std::function<void(VariantPtr)>(std::move(done));
  g_dbus_connection_call(
      bus, call.name, call.path, call.interface, call.method, call.arguments, G_VARIANT_TYPE(call.reply),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, call.patience_ms, cancel,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(VariantPtr)>> done(static_cast<std::function<void(VariantPtr)>*>(data));
        GError* failure = nullptr;
        VariantPtr answer(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &failure));
        const ErrorPtr error(failure);
        // A cancelled call skips the callback, whose captures may belong to an owner already gone;
        // other failures reach it as a null answer.
        if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
        (*done)(std::move(answer));
      },
      waiting);
}

}  // namespace quintava::platform::lnx
