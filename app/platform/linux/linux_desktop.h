#pragma once
// The services of a real Linux desktop session (X11, PulseAudio, the session D-Bus), beside the
// machine's own services, which the program gives it. Its page host is start_desktop_page_host
// (desktop_page_host.h).
#include "platform/platform.h"

namespace quintava::platform::lnx {

// Every service of this desktop (the page host aside), added to `machine`, a platform with the
// machine's own services filled (the clock among them); the recording bar is drawn by the program
// itself. It has no installer launcher: no installer is made for it, so an update says that this
// system cannot start one.
Platform make_linux_platform(Platform machine);

// The session's own services in `platform`: keyboard, key output, clipboard, focused window, sound,
// the microphone's users and the (absent) launcher; the machine's services stay as given.
void serve_session_services(Platform& platform);

}  // namespace quintava::platform::lnx
