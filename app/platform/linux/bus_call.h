#pragma once
// A call on the session bus whose answer comes through the event loop, for code that must never
// wait for another program on the bus.
#include <gio/gio.h>

#include <functional>

#include "platform/linux/glib_ptr.h"

namespace quintava::platform::lnx {

// Where a call goes and what it expects back.
struct BusCall {
  const char* name;
  const char* path;
  const char* interface;
  const char* method;
  GVariant* arguments;  // floating, taken by the call; null for none
  const char* reply;    // the reply's type
  int patience_ms;
};

// Calls without starting a service for the name: `done` gets the reply, or null when the call
// failed or took longer than its patience; never once `cancel` is cancelled.
void call_on_bus(GDBusConnection* bus, GCancellable* cancel, const BusCall& call, std::function<void(VariantPtr)> done);

}  // namespace quintava::platform::lnx
