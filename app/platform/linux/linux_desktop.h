#pragma once
// The services of a real Linux desktop session (X11, PulseAudio, the session D-Bus), with the
// machine's own services (posix/) beside them. Its page host is start_desktop_page_host
// (desktop_page_host.h).
#include "platform/platform.h"

namespace quintava::platform::lnx {

// Every service of this desktop (the page host aside), the recording bar drawn by the program itself
// among them. It has no installer launcher: no installer is made for it, so an update says that
// this system cannot start one.
Platform make_linux_platform();

// The session's own services in `platform`: keyboard, key output, clipboard, focused window, sound,
// the microphone's users, the clock and the (absent) launcher; the machine's services stay as given.
void serve_session_services(Platform& platform);

}  // namespace quintava::platform::lnx
