#pragma once
// The services of a real Linux desktop session (X11, PulseAudio, the session D-Bus).
#include "platform/platform.h"

namespace quintava::platform::lnx {

// Replaces the services of `platform` that this desktop implements; the others stay as given.
void serve_linux_desktop(Platform& platform);

}  // namespace quintava::platform::lnx
