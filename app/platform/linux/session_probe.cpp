#include "platform/linux/session_probe.h"

#include <X11/Xlib.h>
#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/mainloop.h>

#include <cstdlib>
#include <memory>
#include <string_view>

namespace quintava::platform::lnx {

std::optional<std::string> probe_x_display() {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (wayland && *wayland) return std::string("a Wayland session without XWayland: DISPLAY is not set");
    return std::string("DISPLAY is not set");
  }
  Display* display = XOpenDisplay(name);
  if (!display) return "the display " + std::string(name) + " cannot be opened";
  XCloseDisplay(display);
  return std::nullopt;
}

bool wayland_session() {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const char* type = std::getenv("XDG_SESSION_TYPE");
  return (wayland && *wayland) || (type && std::string_view(type) == "wayland");
}

std::optional<std::string> probe_sound_server(std::chrono::milliseconds patience) {
  std::unique_ptr<pa_mainloop, decltype(&pa_mainloop_free)> loop(pa_mainloop_new(), pa_mainloop_free);
  if (!loop) return std::string("the sound library cannot start");
  std::unique_ptr<pa_context, decltype(&pa_context_unref)> context(
      pa_context_new(pa_mainloop_get_api(loop.get()), "Quintava"), pa_context_unref);
  if (!context) return std::string("the sound library cannot start");
  if (pa_context_connect(context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
    return std::string(pa_strerror(pa_context_errno(context.get())));

  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    const auto state = pa_context_get_state(context.get());
    if (state == PA_CONTEXT_READY) break;
    if (!PA_CONTEXT_IS_GOOD(state)) return std::string(pa_strerror(pa_context_errno(context.get())));
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::string("no answer within the time limit");
    // One round of the loop: wait at most until the deadline for the connection to move on.
    if (pa_mainloop_prepare(loop.get(), static_cast<int>(left.count())) < 0 || pa_mainloop_poll(loop.get()) < 0 ||
        pa_mainloop_dispatch(loop.get()) < 0)
      return std::string("the sound library's loop failed");
  }
  pa_context_disconnect(context.get());
  return std::nullopt;
}

}  // namespace quintava::platform::lnx
