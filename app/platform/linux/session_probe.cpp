/*
 * Tests whether the X display and the sound server answer by opening a connection to each and
 * closing it again, so nothing stays open afterwards. The sound test drives a private PulseAudio
 * loop on the caller's own thread, which is blocked meanwhile; its deadline is fixed once and
 * covers the retries too. Results are an empty optional for success or a text for the user.
 */
#include "platform/linux/session_probe.h"

#include <X11/Xlib.h>
#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/mainloop.h>

#include <cstdlib>
#include <memory>
#include <string_view>

#include "platform/linux/pulse_connection.h"

namespace quintava::platform::lnx {

std::optional<std::string> probe_x_display() {
  const char* name = std::getenv("DISPLAY");
  // An empty DISPLAY counts as unset.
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

// Either sign is enough: with XDG_SESSION_TYPE=x11 but a non-empty WAYLAND_DISPLAY the answer is
// still true.
bool wayland_session() {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const char* type = std::getenv("XDG_SESSION_TYPE");
  return (wayland && *wayland) || (type && std::string_view(type) == "wayland");
}

namespace {

// One try at a connection, on a loop of its own that this thread runs: PA_OK, or the library's
// error code with its text in `why`.
int connect_once(Deadline deadline, std::string& why) {
  auto fail = [&why](const char* text, int code) {
    why = text;
    return code;
  };
  // Declared before the context so that it is destroyed after it: the context works through this
  // loop's API.
  std::unique_ptr<pa_mainloop, decltype(&pa_mainloop_free)> loop(pa_mainloop_new(), pa_mainloop_free);
  if (!loop) return fail("the sound library cannot start", PA_ERR_UNKNOWN);
  std::unique_ptr<pa_context, decltype(&pa_context_unref)> context(
      pa_context_new(pa_mainloop_get_api(loop.get()), "Quintava"), pa_context_unref);
  if (!context) return fail("the sound library cannot start", PA_ERR_UNKNOWN);
  auto failed = [&] {
    const int code = pa_context_errno(context.get());
    return fail(pa_strerror(code), code);
  };
  // Without PA_CONTEXT_NOAUTOSPAWN the library might start a server itself, and the probe would
  // then report its own doing.
  if (pa_context_connect(context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return failed();
  for (;;) {
    // The state is looked at before the clock, so a connection that became ready in the last round
    // counts even if the deadline has just passed.
    const auto state = pa_context_get_state(context.get());
    if (state == PA_CONTEXT_READY) break;
    if (!PA_CONTEXT_IS_GOOD(state)) return failed();
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return fail("no answer within the time limit", PA_ERR_TIMEOUT);
    // One round of the loop: wait at most until the deadline for the connection to move on.
    if (pa_mainloop_prepare(loop.get(), static_cast<int>(left.count())) < 0 || pa_mainloop_poll(loop.get()) < 0 ||
        pa_mainloop_dispatch(loop.get()) < 0)
      return fail("the sound library's loop failed", PA_ERR_UNKNOWN);
  }
  pa_context_disconnect(context.get());
  return PA_OK;
}

}  // namespace

std::optional<std::string> probe_sound_server(std::chrono::milliseconds patience) {
  const auto deadline = deadline_in(patience);
  std::string why;
  // Each failing try overwrites `why`, so the text returned is that of the last one.
  if (connect_while_refused([&] { return connect_once(deadline, why); }, deadline) == PA_OK) return std::nullopt;
  return why;
}

}  // namespace quintava::platform::lnx
