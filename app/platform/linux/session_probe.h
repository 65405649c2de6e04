#pragma once
// Whether the services of a Linux desktop session answer: the X display and the sound server.
#include <chrono>
#include <optional>
#include <string>

namespace quintava::platform::lnx {

// Nothing when the X display of $DISPLAY accepts a connection; else why not (a Wayland session
// without XWayland is named as such).
std::optional<std::string> probe_x_display();

// Whether the desktop session is a Wayland one (its X display, if any, is Xwayland's).
bool wayland_session();

// Nothing when a PulseAudio-protocol sound server (PulseAudio, or PipeWire's pulse server) accepts a
// connection within `patience`; else why not. Never starts a server.
std::optional<std::string> probe_sound_server(std::chrono::milliseconds patience);

}  // namespace quintava::platform::lnx
